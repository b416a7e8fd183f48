// Bitboard primitives: square index row*8 + col, bit i set for a disc on i.
//
// Move generation and flips on a pair of 64-bit masks give exactly the walks
// of the square-by-square rules (step over opponent discs, stop on one's own),
// for all eight directions at once.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/core/types.h"

// The search is compiled once per instruction set (see search.cpp); its
// helpers must be inlined into each copy to pick up that copy's instructions.
#define FLIPWISE_INLINE [[gnu::always_inline]] inline

namespace flipwise {

using Bits = std::uint64_t;

inline constexpr Bits NOT_COL0 = 0xfefefefefefefefeULL;  // squares with col > 0
inline constexpr Bits NOT_COL7 = 0x7f7f7f7f7f7f7f7fULL;  // squares with col < 7
inline constexpr Bits INNER_COLS = NOT_COL0 & NOT_COL7;

inline constexpr Bits square_bit(int sq) { return Bits{1} << sq; }
inline constexpr int square_of(int col, int row) { return row * 8 + col; }

FLIPWISE_INLINE constexpr int count(Bits b) { return __builtin_popcountll(b); }

// One step of every disc in direction d (DX[d], DY[d]); what leaves the board is dropped.
template <int D>
FLIPWISE_INLINE constexpr Bits step(Bits b) {
    static_assert(D >= 0 && D < 8);
    constexpr int dx = DX[D];
    constexpr int dy = DY[D];
    if constexpr (dx == 1) b = (b << 1) & NOT_COL0;
    if constexpr (dx == -1) b = (b >> 1) & NOT_COL7;
    if constexpr (dy == 1) b <<= 8;
    if constexpr (dy == -1) b >>= 8;
    return b;
}

// The squares next to any of `b`'s, in all eight directions.
FLIPWISE_INLINE constexpr Bits adjacent(Bits b) {
    return step<0>(b) | step<1>(b) | step<2>(b) | step<3>(b) | step<4>(b) | step<5>(b) | step<6>(b) | step<7>(b);
}

// Column `col` as a byte, row r on bit r.
FLIPWISE_INLINE constexpr unsigned column_byte(Bits b, int col) {
    return static_cast<unsigned>((((b >> col) & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56);
}

// Empty squares reached from `own` over a run of `walk` squares by shifting
// left (+) or right (-) by S. `walk` has already lost the squares a run
// cannot cross without wrapping round an edge; a run is at most six long.
template <int S>
FLIPWISE_INLINE constexpr Bits flanked_empties(Bits own, Bits walk, Bits empty) {
    const auto shift = [](Bits b) { return S > 0 ? b << S : b >> -S; };
    Bits run = walk & shift(own);
    run |= walk & shift(run);
    run |= walk & shift(run);
    run |= walk & shift(run);
    run |= walk & shift(run);
    run |= walk & shift(run);
    return empty & shift(run);
}

// Every empty square on which `own` has a legal move, `walk` being what a
// walk may step over (the opponent's discs): the squares that count for
// mobility and that move generation tries. Walking backwards from `own`
// finds the same squares as walking forwards from each empty square.
FLIPWISE_INLINE constexpr Bits legal_moves(Bits own, Bits walk, Bits empty) {
    // Sideways and diagonal runs never cross column 0 or 7.
    const Bits inner = walk & INNER_COLS;
    return flanked_empties<1>(own, inner, empty) | flanked_empties<-1>(own, inner, empty) |
           flanked_empties<8>(own, walk, empty) | flanked_empties<-8>(own, walk, empty) |
           flanked_empties<7>(own, inner, empty) | flanked_empties<-7>(own, inner, empty) |
           flanked_empties<9>(own, inner, empty) | flanked_empties<-9>(own, inner, empty);
}

// legal_moves() as the evaluation asks for it; a search compiled for another
// instruction set brings its own (mobility_avx2.h).
struct ScalarMobility {
    FLIPWISE_INLINE static Bits of(Bits own, Bits walk, Bits empty) {
        return legal_moves(own, walk, empty);
    }
};

template <int D>
FLIPWISE_INLINE constexpr Bits flips_in(Bits from, Bits own, Bits opp) {
    Bits line = 0;
    Bits x = step<D>(from);
    while (x & opp) {
        line |= x;
        x = step<D>(x);
    }
    return (x & own) ? line : 0;
}

// The opponent discs turned by `own` playing on square `sq`.
FLIPWISE_INLINE constexpr Bits flips_of(int sq, Bits own, Bits opp) {
    const Bits from = square_bit(sq);
    return flips_in<0>(from, own, opp) | flips_in<1>(from, own, opp) |
           flips_in<2>(from, own, opp) | flips_in<3>(from, own, opp) |
           flips_in<4>(from, own, opp) | flips_in<5>(from, own, opp) |
           flips_in<6>(from, own, opp) | flips_in<7>(from, own, opp);
}

}  // namespace flipwise
