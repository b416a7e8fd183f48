// CRC-32 (the zlib polynomial), as a weights file's last four bytes hold it.
#pragma once

#include <cstdint>
#include <span>

namespace flipwise::player {

// By carry-less multiplication where the processor has it (a shipped file of
// tens of megabytes is checked on every load), else a byte at a time.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// A byte at a time, whatever the processor: what the fast one must equal.
std::uint32_t crc32_bytewise(std::span<const std::uint8_t> bytes);

}  // namespace flipwise::player
