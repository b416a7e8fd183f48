// Shared engine types: the board as callers see it, moves, results.
#pragma once

#include <cstdint>
#include <vector>

namespace flipwise {

// Cell values and player numbers share one code.
inline constexpr int EMPTY = 0;
inline constexpr int BLACK = 1;
inline constexpr int WHITE = 2;

// Board[row][col]; 0 empty, 1 black, 2 white.
using Board = int[8][8];

inline constexpr int opponent_of(int player) { return player == BLACK ? WHITE : BLACK; }

// The eight neighbour directions; every scan over directions uses this order.
inline constexpr int DX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int DY[8] = {0, 1, 1, 1, 0, -1, -1, -1};

struct Move {
    std::int32_t col;
    std::int32_t row;
    friend bool operator==(const Move&, const Move&) = default;
};

using MoveList = std::vector<Move>;

struct SearchResult {
    double value;
    MoveList moves;  // every move reaching `value`, in search order; empty at a leaf
};

}  // namespace flipwise
