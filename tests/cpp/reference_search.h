// A square-by-square transcription of the evaluation and search rules, with
// its own table: the engine must agree with it to the last bit.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "engine/classic/tt.h"
#include "engine/core/types.h"

namespace flipwise::ref {

using Table = std::unordered_map<std::uint64_t, TTEntry>;

double evaluate(const Board& board, int side);
MoveList flips(const Board& board, int player, int col, int row);
MoveList legal_moves(const Board& board, int player);
void play(Board& board, int player, Move m);
// Thrown when a node budget runs out, before that node does anything.
struct OutOfNodes {};
// Uses the global Zobrist keys; `table` plays the part of tt. With a
// budget, each node of depth other than 0 takes one from it first, and the
// node that finds it empty throws OutOfNodes.
SearchResult minimax(Board& board, int player, int depth, double alpha, double beta,
                     std::uint64_t hash, Table& table, std::uint64_t* node_budget = nullptr);
std::uint64_t full_hash(const Board& board, int player);

}  // namespace flipwise::ref
