// Selective passes: before the exact search of a long endgame, the solver
// searches it with probcut, cutting a node where a shallow search on the
// player's evaluation predicts with confidence that the exact score lies
// outside the window. Such a pass is cheap and often wrong in details, but
// it leaves in the table a best move for most upper nodes and a score to
// centre the exact search's window on: the exact pass, which trusts none of
// its bounds, then searches far fewer nodes. The answer never depends on it.
#pragma once

#include <cmath>
#include <optional>

#include "engine/solver/context.h"
#include "engine/solver/endgame_settings.h"
#include "engine/solver/ordering.h"

namespace flipwise::solver {

// How the exact score follows a shallow search on the shipped weights, exact
// ~ shallow + offset with an error of sigma discs: measured on 1,200
// positions of the tournament games of 1977-2004 at each of 10, 12, 14, 16
// and 18 empties (solved) and 24 (the database's exact score). The slope is
// within 0.95-1.08 throughout and sigma varies little with the empties:
// depth 2 makes 7.3-7.8 discs, depth 4 6.2-7.0 (5.8 at 24). Other weights
// only make the passes cut worse: the exact pass stays exact.
struct EndgameLine {
    int depth;
    float offset;
    float sigma;
};
constexpr EndgameLine endgame_line(int empties) {
    return empties >= 20 ? EndgameLine{4, 0.5f, 6.5f} : EndgameLine{2, 0.5f, 7.5f};
}
static_assert(endgame_line(64).depth <= PATTERN_MAX_DEPTH);

// The pass a solve is in: an index into PASS_CONFIDENCE, or EXACT.
inline int pass_of(const Context& ctx) {
    return ctx.pass ? ctx.pass->load(std::memory_order_relaxed) : EXACT;
}

// Probcut at a node of a selective pass: the window's edge when the shallow
// search says the node's score lies beyond it with the pass's confidence.
template <class K>
std::optional<int> selective_cut(Context& ctx, Bits own, Bits opp, int alpha, int beta, int empties, int pass) {
    const EndgameLine line = endgame_line(empties);
    const float margin = PASS_CONFIDENCE[static_cast<std::size_t>(pass)] * line.sigma;
    const float scale = static_cast<float>(ctx.weights->scale());
    if (beta < 64 || alpha > -64) start_patterns(ctx, own, opp);
    if (beta < 64) {
        const int b = static_cast<int>(std::ceil((static_cast<float>(beta) + margin - line.offset) * scale));
        if (pattern_probe<K>(ctx, own, opp, line.depth, b - 1, b, 0) >= b) return beta;
    }
    if (alpha > -64) {
        const int b = static_cast<int>(std::floor((static_cast<float>(alpha) - margin - line.offset) * scale));
        if (pattern_probe<K>(ctx, own, opp, line.depth, b, b + 1, 0) <= b) return alpha;
    }
    return std::nullopt;
}

}  // namespace flipwise::solver
