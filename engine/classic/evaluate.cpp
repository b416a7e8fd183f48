/*
 * Reduces a position to disc, mobility and weight differences, the board overload first sorting
 * cells into the masks that the bitboard overload counts.
 */
#include "engine/classic/evaluate.h"

namespace flipwise {

double evaluate(Bits black, Bits white, Bits empty, int side) {
    using namespace eval_detail;
    // Joined to the opponent's mask below, so runs may cross these squares.
    const Bits other = ~(black | white | empty);
    const int db = count(black);
    const int dw = count(white);
    const int mb = count(legal_moves(black, white | other, empty));
    const int mw = count(legal_moves(white, black | other, empty));
    // Black to move, mb 0, discs 40 to 20: 100020, even if white can move.
    if (side != 0 && (side == BLACK ? mb : mw) == 0) return finished_score(db - dw);
    // The disc total indexes a 65-entry table, so the colour masks must not overlap.
    return blend(db + dw, db - dw, weight_difference(black, white), mb - mw);
}

// Not position_of(): a cell other than 0, 1 and 2 is kept here, as neither
// colour nor empty.
double evaluate(const Board& board, int side) {
    Bits black = 0, white = 0, empty = 0;
    for (int sq = 0; sq < 64; ++sq) {
        const int cell = board[sq / 8][sq % 8];
        if (cell == BLACK) black |= square_bit(sq);
        else if (cell == WHITE) white |= square_bit(sq);
        else if (cell == EMPTY) empty |= square_bit(sq);
    }
    return evaluate(black, white, empty, side);
}

}  // namespace flipwise
