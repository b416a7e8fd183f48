// Test helpers: boards written as eight strings, random positions.
#pragma once

#include <array>
#include <random>
#include <string_view>

#include "engine/core/bitboard.h"
#include "engine/core/types.h"

namespace flipwise::testing {

// Row 0 first; 'X' black, 'O' white, '.' empty, a digit stands for itself.
struct TestBoard {
    Board cells{};
};

TestBoard parse_board(const std::array<std::string_view, 8>& rows);
TestBoard start_board();
// A board with the given discs (col, row) and nothing else.
TestBoard board_with(std::initializer_list<Move> black, std::initializer_list<Move> white);

// A position reached by random legal play from the start (passing when stuck)
// with about `discs` discs; the side to move has a legal move unless the game ended.
struct Position {
    TestBoard board;
    int player;
};
Position random_position(std::mt19937_64& rng, int discs);

// The squares of `board` holding `colour`'s discs.
Bits mask_of(const Board& board, int colour);

}  // namespace flipwise::testing
