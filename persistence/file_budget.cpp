/*
 * Measures the global tt in bytes of a saved file and drops its shallowest entries until it fits a
 * limit. prune_to_fit acts on the cutoff that depth_to_fit computes.
 */
#include "persistence/file_budget.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>

#include "engine/classic/tt.h"
#include "persistence/ai_file.h"

namespace flipwise {
namespace {

// Must follow the record layout and move cap of save_bin: 70 moves cost 25 + 8 * 64 = 537 bytes,
// not 585.
std::uint64_t record_bytes(const TTEntryView& e) {
    return 25 + 8 * std::min<std::uint64_t>(e.moves.size(), MAX_RECORD_MOVES);
}

}  // namespace

std::uint64_t saved_bytes() {
    std::uint64_t total = HEADER_BYTES;
    tt.for_each([&](std::uint64_t, const TTEntryView& e) { total += record_bytes(e); });
    return total;
}

std::optional<std::int64_t> depth_to_fit(std::uint64_t max_bytes) {
    std::map<std::int32_t, std::uint64_t, std::greater<>> by_depth;  // deepest first
    tt.for_each([&](std::uint64_t, const TTEntryView& e) { by_depth[e.depth] += record_bytes(e); });
    std::uint64_t total = HEADER_BYTES;
    // One above the largest 32-bit depth, so it cannot be mistaken for a real one; returned when
    // the deepest group alone is over the limit.
    std::int64_t fits_from = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (const auto& [depth, bytes] : by_depth) {
        total += bytes;
        // With 500 bytes at depth 9 and 600 at depth 8, a limit of 2000 passes 1562, stops at 2162
        // and returns 9.
        if (total > max_bytes) return fits_from;
        fits_from = depth;
    }
    return std::nullopt;
}

std::size_t prune_to_fit(std::uint64_t max_bytes) {
    const auto depth = depth_to_fit(max_bytes);
    if (!depth) return 0;
    if (*depth > std::numeric_limits<std::int32_t>::max()) {
        const std::size_t removed = tt.size();
        tt.clear();
        return removed;
    }
    return tt.remove_below(static_cast<std::int32_t>(*depth));
}

}  // namespace flipwise
