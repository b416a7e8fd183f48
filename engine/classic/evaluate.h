// Static evaluation: one double from black's side, blending square weights,
// disc difference and mobility by game phase.
#pragma once

#include <array>

#include "engine/core/bitboard.h"
#include "engine/core/square_weights.h"
#include "engine/core/types.h"

namespace flipwise {

// Score of `board`. side 0: no end-of-game test; 1: finished when black has
// no move; any other value: finished when white has no move. A cell other than 0, 1 and 2
// (the binding refuses them; only a C++ caller can pass one) counts for
// neither side and is walked over by both.
double evaluate(const Board& board, int side);

// The same on bitboards. `empty` is given separately so that such other
// cells keep that meaning.
double evaluate(Bits black, Bits white, Bits empty, int side);

// What the search needs of a position with `side` (1 or 2) to move: its
// score, evaluate(.., side), the squares where `side` may play, and the
// square-weight difference (black's sum minus white's), which a child's
// evaluation updates rather than recounts.
struct SideView {
    double score;
    Bits moves;
    int weight_diff;
};

namespace eval_detail {

// The three phase coefficients depend only on the number of discs, so they
// are worked out once per count, with the same double operations in the same
// order as a per-call computation.
struct Coefficients {
    double cS, cD, cM;
};

constexpr Coefficients coefficients_for(int discs) {
    const double phase = (static_cast<double>(discs) - 4.0) / 60.0;
    const double t = phase < 0.0 ? 0.0 : (phase > 1.0 ? 1.0 : phase);
    return {10.0 - 9.0 * t, (17.0 * t) * t - 2.0, 15.0 - 13.0 * t};
}

inline constexpr auto COEFFICIENTS = [] {
    std::array<Coefficients, 65> table{};
    for (int d = 0; d <= 64; ++d) table[d] = coefficients_for(d);
    return table;
}();

FLIPWISE_INLINE double finished_score(int disc_diff) {
    if (disc_diff > 0) return static_cast<double>(disc_diff) + 100000.0;
    if (disc_diff < 0) return static_cast<double>(disc_diff) - 100000.0;
    return 0.0;
}

FLIPWISE_INLINE double blend(int discs, int disc_diff, int weight_diff, int mobility_diff) {
    const Coefficients& c = COEFFICIENTS[discs];
    // Weight and disc terms first, mobility last: the last bit depends on it.
    return (static_cast<double>(weight_diff) * c.cS + c.cD * static_cast<double>(disc_diff)) +
           static_cast<double>(mobility_diff) * c.cM;
}

}  // namespace eval_detail

// evaluate(black, white, ~(black | white), side) for side 1 or 2, given the
// position's weight difference. Mobility::of() finds legal-move squares.
template <class Mobility = ScalarMobility>
FLIPWISE_INLINE SideView evaluate_for(Bits black, Bits white, int side, int weight_diff) {
    using namespace eval_detail;
    const Bits empty = ~(black | white);
    const Bits black_moves = Mobility::of(black, white, empty);
    const Bits white_moves = Mobility::of(white, black, empty);
    const Bits moves = side == BLACK ? black_moves : white_moves;
    const int db = count(black);
    const int dw = count(white);
    if (moves == 0) return {finished_score(db - dw), 0, weight_diff};
    return {blend(db + dw, db - dw, weight_diff, count(black_moves) - count(white_moves)), moves,
            weight_diff};
}

FLIPWISE_INLINE SideView evaluate_for(Bits black, Bits white, int side) {
    return evaluate_for(black, white, side, weight_difference(black, white));
}

}  // namespace flipwise
