// The number of discs turned by a move on the board's last empty square.
//
// With one empty square every other square is taken, so each line through
// it is known from the mover's discs alone: gathered into a byte, the line
// indexes a table of the run lengths that move would turn. Four lookups
// replace a full walk in eight directions at the most frequent node of a
// solve.
#pragma once

#include <array>
#include <cstdint>

#include "engine/core/bitboard.h"

namespace flipwise::solver {

namespace last_flips_detail {

// FLIPS[pos][line]: discs turned on a line of eight by playing `pos`, the
// set bits of `line` being the mover's and every other square the
// opponent's. Squares beyond a short diagonal read as the opponent's: a run
// into them reaches the edge without an end disc and turns nothing.
inline constexpr auto FLIPS = [] {
    std::array<std::array<std::uint8_t, 256>, 8> t{};
    for (int pos = 0; pos < 8; ++pos) {
        for (int line = 0; line < 256; ++line) {
            int total = 0;
            for (const int dir : {-1, 1}) {
                int run = 0;
                int k = pos + dir;
                while (k >= 0 && k < 8 && !(line >> k & 1)) ++run, k += dir;
                if (k >= 0 && k < 8) total += run;
            }
            t[pos][line] = static_cast<std::uint8_t>(total);
        }
    }
    return t;
}();

// The two diagonals through each square.
struct Diagonals {
    Bits down, up;  // along +9 (row - col constant) and +7 (row + col constant)
};

inline constexpr auto DIAGONALS = [] {
    std::array<Diagonals, 64> d{};
    for (int sq = 0; sq < 64; ++sq) {
        const int row = sq / 8, col = sq % 8;
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                if (r - c == row - col) d[sq].down |= square_bit(r * 8 + c);
                if (r + c == row + col) d[sq].up |= square_bit(r * 8 + c);
            }
        }
    }
    return d;
}();

constexpr Bits COLUMN0 = 0x0101010101010101ULL;

// A line with one square in each column, as a byte by column; the product
// never carries, each column adding one bit of its own.
FLIPWISE_INLINE constexpr unsigned by_column(Bits line) { return static_cast<unsigned>((line * COLUMN0) >> 56); }

}  // namespace last_flips_detail

// Discs that `own` turns by playing `sq`, when `sq` is the only empty square.
FLIPWISE_INLINE constexpr int last_flips(int sq, Bits own) {
    using namespace last_flips_detail;
    const int row = sq / 8, col = sq % 8;
    return FLIPS[col][(own >> (8 * row)) & 0xff] + FLIPS[row][column_byte(own, col)] +
           FLIPS[col][by_column(own & DIAGONALS[sq].down)] + FLIPS[col][by_column(own & DIAGONALS[sq].up)];
}

}  // namespace flipwise::solver
