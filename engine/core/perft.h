// Move-path enumeration: how many ways there are to play `depth` plies on
// from a position. A pass is a ply, and a game that ends sooner counts once,
// where it ends (the convention of the published counts from the start).
// The count checks move generation against those totals.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/position.h"

namespace flipwise {

// `poll` is called now and then (at nodes with many plies below); it may
// throw to abandon the count.
std::uint64_t perft(const Position& pos, int depth, const std::function<void()>& poll = {});

}  // namespace flipwise
