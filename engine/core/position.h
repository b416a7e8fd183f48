// A position as the side to move sees it: its discs and the opponent's.
//
// The one position type of the engines. The rules a game program needs
// (moves, playing one, passing, the end) are on the same bitboard walks as
// the searches, so the two cannot disagree; the conversions from the other
// forms a position comes in (black's and white's masks, the cell array) are
// here once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/core/bitboard.h"
#include "engine/core/types.h"

namespace flipwise {

// No default values: a search's frame holds arrays of positions that it
// fills before reading, and zeroing them at every node would cost. Position{}
// is the empty board.
struct Position {
    Bits own;  // the side to move
    Bits opp;

    static constexpr Position start_for_black() {
        // d5, e4 black; d4, e5 white.
        return {square_bit(square_of(4, 3)) | square_bit(square_of(3, 4)),
                square_bit(square_of(3, 3)) | square_bit(square_of(4, 4))};
    }

    // Black's and white's discs with `player` (BLACK or WHITE) to move.
    static constexpr Position of(Bits black, Bits white, int player) {
        return player == BLACK ? Position{black, white} : Position{white, black};
    }
    // The discs of `player` and of the other side, `player` being to move.
    constexpr Bits black(int player) const { return player == BLACK ? own : opp; }
    constexpr Bits white(int player) const { return player == BLACK ? opp : own; }

    constexpr Bits empty() const { return ~(own | opp); }
    constexpr Bits moves() const { return legal_moves(own, opp, empty()); }
    constexpr Bits opponent_moves() const { return legal_moves(opp, own, empty()); }

    // The position after the side to move plays `sq`, a legal move; the
    // opponent is then to move.
    constexpr Position play(int sq) const {
        const Bits turned = flips_of(sq, own, opp);
        return after(sq, turned);
    }
    // The same when the discs the move turns are known.
    constexpr Position after(int sq, Bits turned) const {
        return {opp & ~turned, own | turned | square_bit(sq)};
    }
    constexpr Position passed() const { return {opp, own}; }

    friend constexpr bool operator==(const Position&, const Position&) = default;
};

// 64 cells in square order (row * 8 + col: EMPTY, BLACK or WHITE) with
// `player` to move; nullopt when a cell holds anything else.
template <class Cell>
constexpr std::optional<Position> position_of_cells(std::span<const Cell, 64> cells, int player) {
    Bits black = 0, white = 0;
    for (int sq = 0; sq < 64; ++sq) {
        const Cell cell = cells[sq];
        if (cell == BLACK) black |= square_bit(sq);
        else if (cell == WHITE) white |= square_bit(sq);
        else if (cell != EMPTY) return std::nullopt;
    }
    return Position::of(black, white, player);
}

// The board's cells with `player` to move; std::invalid_argument unless the
// cells are 0, 1 or 2 and the player 1 or 2.
Position position_of(const Board& board, int player);

// The lowest square of a non-empty mask.
inline int first_square(Bits b) { return std::countr_zero(b); }

}  // namespace flipwise
