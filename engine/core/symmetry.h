// The board's eight symmetries on masks (square = row * 8 + col): mirror the
// rows, mirror the columns, swap rows and columns, and their combinations.
#pragma once

#include <algorithm>
#include <utility>

#include "engine/core/bitboard.h"

namespace flipwise {

inline Bits flip_rows(Bits b) { return __builtin_bswap64(b); }

inline Bits flip_columns(Bits b) {
    b = ((b >> 1) & 0x5555555555555555ULL) | ((b & 0x5555555555555555ULL) << 1);
    b = ((b >> 2) & 0x3333333333333333ULL) | ((b & 0x3333333333333333ULL) << 2);
    return ((b >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((b & 0x0F0F0F0F0F0F0F0FULL) << 4);
}

inline Bits transpose(Bits b) {
    Bits t = 0x0F0F0F0F00000000ULL & (b ^ (b << 28));
    b ^= t ^ (t >> 28);
    t = 0x3333000033330000ULL & (b ^ (b << 14));
    b ^= t ^ (t >> 14);
    t = 0x5500550055005500ULL & (b ^ (b << 7));
    return b ^ t ^ (t >> 7);
}

// The least of a position's images under the board's eight symmetries: the
// same for positions that are images of each other.
inline std::pair<Bits, Bits> canonical(Bits own, Bits opp) {
    std::pair<Bits, Bits> least{own, opp};
    for (int k = 0; k < 8; ++k) {
        Bits o = own, p = opp;
        if (k & 1) o = flip_rows(o), p = flip_rows(p);
        if (k & 2) o = flip_columns(o), p = flip_columns(p);
        if (k & 4) o = transpose(o), p = transpose(p);
        least = std::min(least, std::pair<Bits, Bits>{o, p});
    }
    return least;
}

}  // namespace flipwise
