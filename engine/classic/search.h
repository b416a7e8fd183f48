// Depth-limited minimax with alpha-beta pruning and a transposition table.
//
// Not negamax: black (1) maximises, white (2) minimises, and scores are never
// negated. Fail-soft: the value returned is the best found, never clamped.
#pragma once

#include <cstdint>

#include "engine/core/bitboard.h"
#include "engine/classic/evaluate.h"
#include "engine/core/kernel.h"
#include "engine/core/search_control.h"
#include "engine/core/types.h"

namespace flipwise {

// One legal move of a node, made during generation.
struct MoveCandidate {
    SideView reply;      // the position after the move, opponent to move: its
                         // score (the ordering score), moves and weights
    Bits flips;          // the discs the move turns
    std::uint64_t hash;  // key of the position after the move, opponent to move
    int square;          // row*8 + col of the square played
};

// Search `board` with `player` to move. `hash` must be full_hash(board, player).
// Cells must be 0, 1 or 2 and player 1 or 2 (std::invalid_argument otherwise):
// the search has no meaning for anything else. depth 0 scores the position;
// a negative depth searches every line to its end. Every node of depth other
// than 0 that searches its moves stores its result in `tt`.
SearchResult minimax(const Board& board, int player, int depth, double alpha, double beta,
                     std::uint64_t hash);
// The same under `control`: it counts the nodes and may stop the search
// (SearchStopped); what finished nodes stored stays in `tt`.
SearchResult minimax(const Board& board, int player, int depth, double alpha, double beta,
                     std::uint64_t hash, SearchControl& control);

// The same search compiled for a given instruction set (kernel.h); minimax()
// takes the best one the processor has. All give the same answers.
SearchResult minimax_with(SearchKernel kernel, const Board& board, int player, int depth,
                          double alpha, double beta, std::uint64_t hash, SearchControl& control);

}  // namespace flipwise
