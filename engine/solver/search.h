// The exact endgame solver: perfect play to the end of the game under the
// full rules (a side without a move passes; the game ends when neither side
// can move), scored as the final disc difference with the empty squares
// going to the winner.
//
// A search of its own beside the engine's heuristic one, sharing the board
// code of engine/core: negamax over integer scores, fastest-first ordering
// (near the root with small searches below each move, on the player's
// pattern evaluation when given it), null-window searches, parity, a table
// of its own for the upper plies and special code for the last few empties.
#pragma once

#include <cstdint>

#include "engine/core/bitboard.h"
#include "engine/core/kernel.h"
#include "engine/core/search_control.h"
#include "engine/core/types.h"
#include "engine/player/patterns.h"

namespace flipwise::solver {

struct EndgameResult {
    // The final disc difference (side to move minus opponent, empties to the
    // winner) under perfect play by both sides; always even.
    int score;
    // Every move that reaches `score`, in the solver's order of them (the
    // most promising first); empty when the side to move must pass or the
    // game is over.
    MoveList moves;
};

// Which best moves a solve proves: every one that reaches the score, or only
// the first of them in the solver's order (the later moves need then only be
// shown no better, which costs less than showing them worse or equal: on
// #59, none beats +64, so none of its other moves needs a full proof).
enum class BestMoves : std::uint8_t { ALL, ONE };

// Solve the position with `own` to move against `opp` (disjoint masks).
// Counts its nodes in `control` (every thread's) and throws SearchStopped
// when told to stop, with every thread it started stopped and joined.
//
// With `threads` above 1, helper threads share the table and take later
// moves of the upper plies' nodes (parallel.h) beside the calling thread;
// the score and the moves, in their order, are those of one thread. Only
// the node count and the time differ.
//
// With `weights` (the player's pattern evaluation, which must outlive the
// call), the upper plies are ordered by shallow searches on it, and a long
// endgame is first searched selectively (selectivity.h): fewer nodes, the
// same answer.
//
// With `best` ONE, `moves` holds one move: of those that reach the score,
// the first in the order the moves are reported in with ALL, whatever the
// threads.
EndgameResult solve_endgame(Bits own, Bits opp, SearchControl& control, int threads = 1,
                            const player::PatternWeights* weights = nullptr, BestMoves best = BestMoves::ALL);
// The same for a board (cells 0, 1, 2) and the side to move (1 or 2);
// std::invalid_argument otherwise.
EndgameResult solve_endgame(const Board& board, int player, SearchControl& control, int threads = 1,
                            const player::PatternWeights* weights = nullptr, BestMoves best = BestMoves::ALL);
// The same solver compiled for a given instruction set (kernel.h).
EndgameResult solve_endgame_with(SearchKernel kernel, Bits own, Bits opp, SearchControl& control,
                                 int threads = 1, const player::PatternWeights* weights = nullptr,
                                 BestMoves best = BestMoves::ALL);

}  // namespace flipwise::solver
