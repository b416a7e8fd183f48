// The pattern evaluation's weights as a file (written by tools/train_eval):
// a versioned header, the layout, the weights and a checksum, so that a
// damaged or foreign file is refused with its reason rather than misread.
//
// Little-endian: "FWPW", version u16, stages u16, stage width u16, scale u16;
// features: count u16, each feature's number u8; patterns: count u16, each
// with size u8, placements u8 and the placements' squares u8; then per stage
// the features' weights and each pattern's 3^size weights, i16; then the
// CRC-32 of everything before it, u32.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "engine/player/patterns.h"

namespace flipwise::player {

inline constexpr std::uint16_t WEIGHTS_FILE_VERSION = 1;

class WeightsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The weights a file's bytes hold; WeightsFileError naming what is wrong
// with a file that is truncated, damaged, of another version or not one.
PatternWeights read_weights(std::span<const std::uint8_t> bytes);

// CRC-32 (the zlib polynomial), as the file's last four bytes hold.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace flipwise::player
