// Bitboard primitives: square index row*8 + col, bit i set for a disc on i.
//
// Move generation and flips on a pair of 64-bit masks give exactly the walks
// of the square-by-square rules (step over opponent discs, stop on one's own),
// for all eight directions at once.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/types.h"

namespace flipwise {

using Bits = std::uint64_t;

inline constexpr Bits NOT_COL0 = 0xfefefefefefefefeULL;  // squares with col > 0
inline constexpr Bits NOT_COL7 = 0x7f7f7f7f7f7f7f7fULL;  // squares with col < 7

inline constexpr Bits square_bit(int sq) { return Bits{1} << sq; }
inline constexpr int square_of(int col, int row) { return row * 8 + col; }

// One step of every disc in direction d (DX[d], DY[d]); what leaves the board is dropped.
template <int D>
constexpr Bits step(Bits b) {
    static_assert(D >= 0 && D < 8);
    constexpr int dx = DX[D];
    constexpr int dy = DY[D];
    if constexpr (dx == 1) b = (b << 1) & NOT_COL0;
    if constexpr (dx == -1) b = (b >> 1) & NOT_COL7;
    if constexpr (dy == 1) b <<= 8;
    if constexpr (dy == -1) b >>= 8;
    return b;
}

constexpr int count(Bits b) { return std::popcount(b); }

// Empty squares from which `own` flanks at least one run of `walk` discs in
// direction D. `walk` is what the walk may step over (the opponent's discs).
template <int D>
constexpr Bits moves_in(Bits own, Bits walk, Bits empty) {
    Bits run = step<D>(own) & walk;
    // A run is at most six squares long.
    run |= step<D>(run) & walk;
    run |= step<D>(run) & walk;
    run |= step<D>(run) & walk;
    run |= step<D>(run) & walk;
    run |= step<D>(run) & walk;
    return step<D>(run) & empty;
}

// Every empty square on which `own` has a legal move: the squares that count
// for mobility and that move generation tries.
constexpr Bits legal_moves(Bits own, Bits walk, Bits empty) {
    // Walking backwards from `own` finds the same squares as walking forwards
    // from each empty square, so the direction order does not matter here.
    return moves_in<0>(own, walk, empty) | moves_in<1>(own, walk, empty) |
           moves_in<2>(own, walk, empty) | moves_in<3>(own, walk, empty) |
           moves_in<4>(own, walk, empty) | moves_in<5>(own, walk, empty) |
           moves_in<6>(own, walk, empty) | moves_in<7>(own, walk, empty);
}

template <int D>
constexpr Bits flips_in(Bits from, Bits own, Bits opp) {
    Bits line = 0;
    Bits x = step<D>(from);
    while (x & opp) {
        line |= x;
        x = step<D>(x);
    }
    return (x & own) ? line : 0;
}

// The opponent discs turned by `own` playing on square `sq`.
constexpr Bits flips_of(int sq, Bits own, Bits opp) {
    const Bits from = square_bit(sq);
    return flips_in<0>(from, own, opp) | flips_in<1>(from, own, opp) |
           flips_in<2>(from, own, opp) | flips_in<3>(from, own, opp) |
           flips_in<4>(from, own, opp) | flips_in<5>(from, own, opp) |
           flips_in<6>(from, own, opp) | flips_in<7>(from, own, opp);
}

}  // namespace flipwise
