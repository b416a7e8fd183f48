// Static evaluation: one double from black's side, blending square weights,
// disc difference and mobility by game phase.
#pragma once

#include "engine/bitboard.h"
#include "engine/types.h"

namespace flipwise {

// Square weights, [row][col]; symmetric under every rotation and reflection.
inline constexpr int SCORES[8][8] = {
    {100, -20, 10, 5, 5, 10, -20, 100},
    {-20, -50, -2, -2, -2, -2, -50, -20},
    {10, -2, -1, -1, -1, -1, -2, 10},
    {5, -2, -1, -1, -1, -1, -2, 5},
    {5, -2, -1, -1, -1, -1, -2, 5},
    {10, -2, -1, -1, -1, -1, -2, 10},
    {-20, -50, -2, -2, -2, -2, -50, -20},
    {100, -20, 10, 5, 5, 10, -20, 100},
};

// Score of `board`. side 0: no end-of-game test; 1: finished when black has
// no move; any other value: finished when white has no move. Cells other than
// 0, 1 and 2 count for neither side and are walked over by both.
double evaluate(const Board& board, int side);

// The same on bitboards. `empty` is given separately so that cells holding
// neither colour nor empty (outside the engine's contract) keep their meaning.
double evaluate(Bits black, Bits white, Bits empty, int side);

// What the search needs of a position with `side` (1 or 2) to move: its
// score, evaluate(.., side), and the squares where `side` may play.
struct SideView {
    double score;
    Bits moves;
};
SideView evaluate_for(Bits black, Bits white, int side);

}  // namespace flipwise
