// Stable discs: discs that no sequence of moves can turn. A solve bounds
// its score by them.
#pragma once

#include "engine/core/bitboard.h"
#include "engine/core/squares.h"

namespace flipwise::solver {

// Lines (rows, columns, both diagonals) with no empty square: a disc on
// one cannot be turned along it.
struct FullLines {
    Bits row, col, diag9, diag7;
};

// The squares of `filled` whose whole line along step S is filled: filled
// up to the edge going up (+S) and going down (-S). `end_up` and `end_down`
// are the squares whose next square that way lies off the board.
template <int S>
FLIPWISE_INLINE Bits full_line(Bits filled, Bits end_up, Bits end_down) {
    Bits up = filled, down = filled;
    for (int i = 0; i < 7; ++i) {
        up &= (up >> S) | end_up;
        down &= (down << S) | end_down;
    }
    return up & down;
}

FLIPWISE_INLINE FullLines full_lines(Bits filled) {
    return {full_line<1>(filled, COL7, COL0), full_line<8>(filled, ROW7, ROW0),
            full_line<9>(filled, COL7 | ROW7, COL0 | ROW0), full_line<7>(filled, COL0 | ROW7, COL7 | ROW0)};
}

// Discs of `own` that no sequence of moves can turn: along each of the four
// lines through it, a disc sits on the edge, on a full line, or next to a
// stable disc of its own colour. Grown from nothing until it stops growing.
FLIPWISE_INLINE Bits stable_discs(Bits own, Bits opp) {
    const FullLines full = full_lines(own | opp);
    const Bits sideways_safe = full.row | COL0 | COL7;
    const Bits upright_safe = full.col | ROW0 | ROW7;
    const Bits diag9_safe = full.diag9 | EDGE;
    const Bits diag7_safe = full.diag7 | EDGE;
    Bits stable = 0;
    for (;;) {
        const Bits grown =
            own & (sideways_safe | ((stable << 1) & NOT_COL0) | ((stable >> 1) & NOT_COL7)) &
            (upright_safe | (stable << 8) | (stable >> 8)) &
            (diag9_safe | ((stable << 9) & NOT_COL0) | ((stable >> 9) & NOT_COL7)) &
            (diag7_safe | ((stable << 7) & NOT_COL7) | ((stable >> 7) & NOT_COL0));
        if (grown == stable) return stable;
        stable = grown;
    }
}

// The opponent's stable discs stay his to the end: the score is at most
// 64 minus twice their number. Worth its cost only where the window is
// high enough for that ceiling to fall below it.
FLIPWISE_INLINE int stability_ceiling(Bits own, Bits opp) { return 64 - 2 * count(stable_discs(opp, own)); }

// Only a wipe-out scores -64: a side that keeps a disc to the end scores at
// least 2 - 64. It keeps one when it has a stable disc already, or a corner
// to take (a corner never turns).
inline constexpr int KEPT_A_DISC = -62;
FLIPWISE_INLINE bool keeps_a_disc(Bits own, Bits opp, Bits own_moves) {
    return (own_moves & CORNERS) || stable_discs(own, opp);
}

}  // namespace flipwise::solver
