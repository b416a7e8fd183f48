// Stable discs: discs that no sequence of moves can turn. A solve bounds
// its score by them.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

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

// An edge's disc turns only along the edge (every other line through it
// ends there), so the edge's eight squares alone decide whether it can: it
// is stable when no filling of the edge's empty squares, by either colour
// in any order, ever turns it. Taking every filling is safe: the game's
// moves are among them. A move on an edge turns the edge's discs as it
// would on the edge alone, so the edge also tells where a disc of one's
// own would leave one a stable disc there.
struct EdgeEntry {
    std::uint8_t stable;   // own's stable discs
    std::uint8_t keeping;  // empty squares where own's disc leaves own a stable one
};
// Per edge (own, opp) as bytes; built when the module loads (about a
// millisecond), more steps than every compiler allows a constant expression.
inline const auto EDGES = [] {
    std::array<EdgeEntry, 256 * 256> edges{};
    // The discs `mine` turns by playing on `sq` of the edge.
    const auto flips = [](int sq, unsigned mine, unsigned theirs) {
        unsigned turned = 0;
        for (const int step : {-1, 1}) {
            unsigned run = 0;
            int i = sq + step;
            for (; i >= 0 && i < 8 && (theirs >> i & 1); i += step) run |= 1u << i;
            if (i >= 0 && i < 8 && (mine >> i & 1)) turned |= run;
        }
        return turned;
    };
    // Fuller edges first: each filling leads to an edge with one more disc.
    for (int discs = 8; discs >= 0; --discs)
        for (unsigned own = 0; own < 256; ++own)
            for (unsigned opp = 0; opp < 256; ++opp) {
                if ((own & opp) || std::popcount(own | opp) != discs) continue;
                unsigned stable = own, keeping = 0;
                for (int sq = 0; sq < 8; ++sq) {
                    if ((own | opp) >> sq & 1) continue;
                    const unsigned by_own = flips(sq, own, opp), by_opp = flips(sq, opp, own);
                    const unsigned after_own = edges[(own | by_own | 1u << sq) * 256 + (opp & ~by_own)].stable;
                    stable &= after_own;
                    stable &= edges[(own & ~by_opp) * 256 + (opp | by_opp | 1u << sq)].stable;
                    if (after_own) keeping |= 1u << sq;
                }
                edges[own * 256 + opp] = {static_cast<std::uint8_t>(stable), static_cast<std::uint8_t>(keeping)};
            }
    return edges;
}();

// The first column as a byte (bit i its square of row i), and back.
FLIPWISE_INLINE unsigned column_byte(Bits b) {
    return static_cast<unsigned>(((b & COL0) * 0x0102040810204080ULL) >> 56);
}
inline constexpr auto COLUMN_SQUARES = [] {
    std::array<Bits, 256> squares{};
    for (unsigned v = 0; v < 256; ++v)
        for (int row = 0; row < 8; ++row)
            if (v >> row & 1) squares[v] |= square_bit(8 * row);
    return squares;
}();

// What the four edges alone tell of own's discs, as squares of the board.
struct EdgeSquares {
    Bits stable, keeping;
};
FLIPWISE_INLINE EdgeSquares edge_squares(Bits own, Bits opp) {
    EdgeSquares out{0, 0};
    for (const int shift : {0, 56}) {
        const EdgeEntry e = EDGES[((own >> shift) & 0xff) * 256 + ((opp >> shift) & 0xff)];
        out.stable |= Bits{e.stable} << shift;
        out.keeping |= Bits{e.keeping} << shift;
    }
    for (const int shift : {0, 7}) {
        const EdgeEntry e = EDGES[column_byte(own >> shift) * 256 + column_byte(opp >> shift)];
        out.stable |= COLUMN_SQUARES[e.stable] << shift;
        out.keeping |= COLUMN_SQUARES[e.keeping] << shift;
    }
    return out;
}

// Discs of `own` that no sequence of moves can turn: those the edges keep
// (`edges`), and those that along each of the four lines through them sit
// on the edge, on a full line, or next to a stable disc of their own
// colour. Grown from the edges' until it stops growing.
FLIPWISE_INLINE Bits stable_discs(Bits own, Bits opp, Bits edges) {
    const FullLines full = full_lines(own | opp);
    const Bits sideways_safe = full.row | COL0 | COL7;
    const Bits upright_safe = full.col | ROW0 | ROW7;
    const Bits diag9_safe = full.diag9 | EDGE;
    const Bits diag7_safe = full.diag7 | EDGE;
    Bits stable = edges;
    for (;;) {
        const Bits grown =
            edges | (own & (sideways_safe | ((stable << 1) & NOT_COL0) | ((stable >> 1) & NOT_COL7)) &
            (upright_safe | (stable << 8) | (stable >> 8)) &
            (diag9_safe | ((stable << 9) & NOT_COL0) | ((stable >> 9) & NOT_COL7)) &
            (diag7_safe | ((stable << 7) & NOT_COL7) | ((stable >> 7) & NOT_COL0)));
        if (grown == stable) return stable;
        stable = grown;
    }
}

FLIPWISE_INLINE Bits stable_discs(Bits own, Bits opp) {
    return stable_discs(own, opp, edge_squares(own, opp).stable);
}

// The opponent's stable discs stay his to the end: the score is at most
// 64 minus twice their number. Worth its cost only where the window is
// high enough for that ceiling to fall below it.
FLIPWISE_INLINE int stability_ceiling(Bits own, Bits opp) { return 64 - 2 * count(stable_discs(opp, own)); }

// Only a wipe-out scores -64: a side that keeps a disc to the end scores at
// least 2 - 64. It keeps one when it has a stable disc already, or a move
// that makes one: a corner (a corner never turns) or a square of an edge
// where the edge then keeps one of its discs.
inline constexpr int KEPT_A_DISC = -62;
FLIPWISE_INLINE bool keeps_a_disc(Bits own, Bits opp, Bits own_moves) {
    const EdgeSquares edges = edge_squares(own, opp);
    return (own_moves & (CORNERS | edges.keeping)) || stable_discs(own, opp, edges.stable);
}

}  // namespace flipwise::solver
