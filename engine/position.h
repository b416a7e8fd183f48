// A position as the side to move sees it: its discs and the opponent's.
//
// The rules a game program needs (moves, playing one, passing, the end),
// on the same bitboard walks as the search, so the two cannot disagree.
#pragma once

#include <cstdint>

#include "engine/bitboard.h"

namespace flipwise {

struct Position {
    Bits own = 0;  // the side to move
    Bits opp = 0;

    static constexpr Position start_for_black() {
        // d5, e4 black; d4, e5 white.
        return {square_bit(square_of(4, 3)) | square_bit(square_of(3, 4)),
                square_bit(square_of(3, 3)) | square_bit(square_of(4, 4))};
    }

    constexpr Bits empty() const { return ~(own | opp); }
    constexpr Bits moves() const { return legal_moves(own, opp, empty()); }
    constexpr Bits opponent_moves() const { return legal_moves(opp, own, empty()); }

    // The position after the side to move plays `sq`, a legal move; the
    // opponent is then to move.
    constexpr Position play(int sq) const {
        const Bits turned = flips_of(sq, own, opp);
        return {opp & ~turned, own | turned | square_bit(sq)};
    }
    constexpr Position passed() const { return {opp, own}; }

    friend constexpr bool operator==(const Position&, const Position&) = default;
};

// The lowest square of a non-empty mask.
inline int first_square(Bits b) { return std::countr_zero(b); }

}  // namespace flipwise
