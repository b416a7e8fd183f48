// Stable discs: what the solver bounds its scores by must never turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "board_text.h"
#include "engine/solver/stability.h"
#include "reference_search.h"

namespace flipwise {
namespace {

using testing::mask_of;

using solver::edge_squares;
using solver::keeps_a_disc;
using solver::stable_discs;

// Every game from `board` on (passes included), by the reference rules:
// the discs called stable keep their colour in each.
void expect_kept(const Board& board, int player, Bits black, Bits white, int passes = 0) {
    ASSERT_EQ(mask_of(board, BLACK) & black, black);
    ASSERT_EQ(mask_of(board, WHITE) & white, white);
    if (passes == 2) return;
    const MoveList moves = ref::legal_moves(board, player);
    if (moves.empty()) return expect_kept(board, opponent_of(player), black, white, passes + 1);
    for (const Move m : moves) {
        Board next;
        std::memcpy(next, board, sizeof next);
        ref::play(next, player, m);
        expect_kept(next, opponent_of(player), black, white);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(Stability, StableDiscsNeverTurnInAnyGame) {
    std::mt19937_64 rng(17);
    int found = 0;
    for (int i = 0; i < 60; ++i) {
        const auto pos = testing::random_position(rng, 64 - (6 + i % 4));
        const Bits black = mask_of(pos.board.cells, BLACK), white = mask_of(pos.board.cells, WHITE);
        const Bits stable_black = stable_discs(black, white), stable_white = stable_discs(white, black);
        found += count(stable_black | stable_white);
        expect_kept(pos.board.cells, pos.player, stable_black, stable_white);
        ASSERT_FALSE(HasFatalFailure()) << "position " << i;
    }
    EXPECT_GT(found, 300);
}

// Far from the end, along random games to their end.
TEST(Stability, StableDiscsNeverTurnInRandomGames) {
    std::mt19937_64 rng(29);
    for (int i = 0; i < 200; ++i) {
        const auto pos = testing::random_position(rng, 20 + i % 30);
        Board board;
        std::memcpy(board, pos.board.cells, sizeof board);
        const Bits black = mask_of(board, BLACK), white = mask_of(board, WHITE);
        const Bits stable_black = stable_discs(black, white), stable_white = stable_discs(white, black);
        for (int player = pos.player, passes = 0; passes < 2; player = opponent_of(player)) {
            const MoveList moves = ref::legal_moves(board, player);
            passes = moves.empty() ? passes + 1 : 0;
            if (!moves.empty()) ref::play(board, player, moves[rng() % moves.size()]);
            ASSERT_EQ(mask_of(board, BLACK) & stable_black, stable_black) << "position " << i;
            ASSERT_EQ(mask_of(board, WHITE) & stable_white, stable_white) << "position " << i;
        }
    }
}

// Whether `keeper` keeps a disc to the end whatever the other side plays.
bool keeps_to_the_end(const Board& board, int player, int keeper, int passes = 0) {
    if (!mask_of(board, keeper)) return false;
    if (passes == 2) return true;
    const MoveList moves = ref::legal_moves(board, player);
    if (moves.empty()) return keeps_to_the_end(board, opponent_of(player), keeper, passes + 1);
    for (const Move m : moves) {
        Board next;
        std::memcpy(next, board, sizeof next);
        ref::play(next, player, m);
        if (keeps_to_the_end(next, opponent_of(player), keeper) == (player == keeper)) return player == keeper;
    }
    return player != keeper;
}

// A side told it keeps a disc does, on positions where it has one to three
// left; some of them only by a move on an edge.
TEST(Stability, ASideToldItKeepsADiscKeepsOne) {
    std::mt19937_64 rng(61);
    int kept = 0, by_edge_moves = 0;
    for (int i = 0; i < 300; ++i) {
        const auto pos = testing::random_position(rng, 64 - (7 + i % 4));
        Board board;
        std::memcpy(board, pos.board.cells, sizeof board);
        const int keeper = pos.player;
        std::vector<int> squares;
        for (int sq = 0; sq < 64; ++sq)
            if (board[sq / 8][sq % 8] == keeper) squares.push_back(sq);
        std::shuffle(squares.begin(), squares.end(), rng);
        for (std::size_t k = 1 + static_cast<std::size_t>(i % 3); k < squares.size(); ++k)
            board[squares[k] / 8][squares[k] % 8] = opponent_of(keeper);
        const Bits own = mask_of(board, keeper), opp = mask_of(board, opponent_of(keeper));
        Bits moves = 0;
        for (const Move m : ref::legal_moves(board, keeper)) moves |= square_bit(m.row * 8 + m.col);
        if (!keeps_a_disc(own, opp, moves)) continue;
        ++kept;
        by_edge_moves += !(moves & CORNERS) && !stable_discs(own, opp);
        ASSERT_TRUE(keeps_to_the_end(board, keeper, keeper)) << "position " << i;
    }
    EXPECT_GT(kept, 30);
    EXPECT_GT(by_edge_moves, 5);
}

// An edge decides its own discs: the two white discs flanked by black
// ones turn only if a black disc beside them could be placed, and the one
// hole beside them can only be filled so that they stay white. Neither is
// on a full line nor next to a stable white disc.
TEST(Stability, AnEdgeKeepsWhatNoFillingOfItTurns) {
    const auto b = testing::parse_board({"XOOX.XXX", "........", "........", "........", "........", "........",
                                         "........", "........"});
    const Bits black = mask_of(b.cells, BLACK), white = mask_of(b.cells, WHITE);
    EXPECT_EQ(stable_discs(white, black), square_bit(1) | square_bit(2));
    EXPECT_EQ(stable_discs(black, white), square_bit(0) | square_bit(5) | square_bit(6) | square_bit(7));
    // The same edge as a column.
    const auto c = testing::parse_board({"X.......", "O.......", "O.......", "X.......", "........", "X.......",
                                         "X.......", "X......."});
    const Bits black_c = mask_of(c.cells, BLACK), white_c = mask_of(c.cells, WHITE);
    EXPECT_EQ(stable_discs(white_c, black_c), square_bit(8) | square_bit(16));
    EXPECT_EQ(stable_discs(black_c, white_c), square_bit(0) | square_bit(40) | square_bit(48) | square_bit(56));
}

}  // namespace
}  // namespace flipwise
