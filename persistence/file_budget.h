// How much of the table an AI data file of a given size holds: the entries
// from the deepest searches, whole depths at a time.
#pragma once

#include <cstdint>
#include <optional>

namespace flipwise {

// The bytes save_bin would write for the table as it is.
std::uint64_t saved_bytes();

// The lowest depth such that the entries of that depth and deeper, saved,
// fit in `max_bytes`; none when the whole table fits. Depths compare as the
// search compares them: a deeper entry answers every probe a shallower one
// would. Above every entry's depth (the table must go) when even the
// deepest depth alone does not fit.
std::optional<std::int64_t> depth_to_fit(std::uint64_t max_bytes);

// Remove the entries below depth_to_fit(max_bytes); the number removed.
std::size_t prune_to_fit(std::uint64_t max_bytes);

}  // namespace flipwise
