// What every node of a solve reaches: the solve's tables, its control and the
// evaluation that orders its upper plies (none: a cruder guess orders them),
// and on several threads what they share.
#pragma once

#include <atomic>
#include <optional>

#include "engine/core/search_control.h"
#include "engine/player/pattern_state.h"
#include "engine/player/patterns.h"
#include "engine/solver/table.h"

namespace flipwise::solver {

// Beyond any score: a window of (-INF, INF) is the full window. (Disc
// differences: the classic search's infinity is a double, the player's is
// in hundredths of a disc.)
inline constexpr int INF = 65;

// The deepest search on the player's evaluation a solve makes (the move
// order's, the selective passes'), and its plies: a pass takes a ply and
// leaves the depth, and two passes in a row end the game.
inline constexpr int PATTERN_MAX_DEPTH = 4;
inline constexpr int PATTERN_PLIES = 2 * PATTERN_MAX_DEPTH + 2;

class Pool;
struct Split;

struct Context {
    Tables& tables;
    SearchControl& control;
    const player::PatternWeights* weights = nullptr;
    // On several threads: the solve's open splits, and the innermost split
    // this thread works under (none at the root's own moves).
    Pool* pool = nullptr;
    Split* split = nullptr;
    // The solve's pass (selectivity.h), shared by its threads; none: exact.
    const std::atomic<int>* pass = nullptr;
    // With the weights: the thread's views of the positions along its
    // searches on them, each ply's from the one before (ordering.h).
    std::optional<player::PatternLine> patterns =
        weights ? std::optional<player::PatternLine>(std::in_place, *weights, PATTERN_PLIES) : std::nullopt;
};

}  // namespace flipwise::solver
