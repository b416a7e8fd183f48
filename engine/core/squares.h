// Named sets of squares the engines share.
#pragma once

#include "engine/core/bitboard.h"

namespace flipwise {

inline constexpr Bits CORNERS = 0x8100000000000081ULL;
inline constexpr Bits X_SQUARES = 0x0042000000004200ULL;  // diagonal neighbours of the corners
inline constexpr Bits C_SQUARES = 0x4281000000008142ULL;  // edge neighbours of the corners

inline constexpr Bits COL0 = ~NOT_COL0;
inline constexpr Bits COL7 = ~NOT_COL7;
inline constexpr Bits ROW0 = 0xffULL;
inline constexpr Bits ROW7 = 0xff00000000000000ULL;
inline constexpr Bits EDGE = COL0 | COL7 | ROW0 | ROW7;

// The X-squares whose corner is empty.
inline constexpr Bits open_x_squares(Bits empty) {
    Bits x = 0;
    if (empty & square_bit(0)) x |= square_bit(9);
    if (empty & square_bit(7)) x |= square_bit(14);
    if (empty & square_bit(56)) x |= square_bit(49);
    if (empty & square_bit(63)) x |= square_bit(54);
    return x;
}

}  // namespace flipwise
