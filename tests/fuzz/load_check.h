// One AI data file, any bytes at all, through the loader, checked against an
// independent reading of the same bytes: the loader's answer, the reason it
// gives, the keys and the table must be exactly what the format promises,
// including the partial state a refused file leaves. Each file is loaded
// twice: into a table that holds an entry, on one thread, and into an empty
// table, on two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace flipwise::fuzz {

// Empty when the loader did as promised, otherwise what differed.
std::string check_load(const std::uint8_t* data, std::size_t size);

}  // namespace flipwise::fuzz
