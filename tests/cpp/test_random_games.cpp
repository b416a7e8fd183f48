// Random games: whole legal games, and a stream that calls may split.
#include <gtest/gtest.h>

#include <bit>

#include "engine/core/random_games.h"

namespace flipwise {
namespace {

// Replays the games that RandomGames records, move by move from the opening position, to check
// legality, final disc counts and which colour starts. Squares of all games lie in one list, and
// ends holds where each game stops in it. Further calls append to the same record and carry on the
// generator's stream.
constexpr Position START = Position::start_for_black();

TEST(RandomGames, EveryGameIsLegalToTheEndAndCountsItsDiscs) {
    RandomGames games(99);
    GameRecords out;
    games.play(START.own, START.opp, true, 500, out);
    ASSERT_EQ(out.ends.size(), 500u);
    std::size_t begin = 0;
    for (std::size_t g = 0; g < out.ends.size(); ++g) {
        Position pos = START;
        bool black_moves = true;
        for (std::size_t i = begin; i < out.ends[g]; ++i) {
            // Passes are not recorded, so the replay has to find them: a side without a move while
            // squares remain must have passed.
            if (pos.moves() == 0) {
                pos = pos.passed();
                black_moves = !black_moves;
            }
            const int sq = out.squares[i];
            ASSERT_TRUE(pos.moves() & square_bit(sq)) << "game " << g << " move " << i - begin;
            pos = pos.play(sq);
            black_moves = !black_moves;
        }
        EXPECT_EQ(pos.moves() | pos.opponent_moves(), 0u) << "game " << g << " stopped early";
        // own belongs to the side on turn, so black_moves tells which colour each set stands for.
        EXPECT_EQ(out.black[g], std::popcount(black_moves ? pos.own : pos.opp));
        EXPECT_EQ(out.white[g], std::popcount(black_moves ? pos.opp : pos.own));
        begin = out.ends[g];
    }
}

TEST(RandomGames, CallsContinueOneStream) {
    GameRecords whole;
    RandomGames(7).play(START.own, START.opp, true, 5, whole);
    GameRecords split;
    RandomGames games(7);
    games.play(START.own, START.opp, true, 2, split);
    // 2 games and then 3 must equal 5 in one call, with ends still counted from the start of the
    // whole list.
    games.play(START.own, START.opp, true, 3, split);
    EXPECT_EQ(split.squares, whole.squares);
    EXPECT_EQ(split.ends, whole.ends);
    EXPECT_EQ(split.black, whole.black);
    EXPECT_EQ(split.white, whole.white);
}

TEST(RandomGames, WhiteToMoveStartsWithWhite) {
    // From the start with white to move, white's first move is one of its four.
    GameRecords out;
    // The discs are given as black's and white's, not as mover's and opponent's, so they stay in
    // place when the flag changes.
    RandomGames(3).play(START.own, START.opp, false, 50, out);
    const Bits white_moves = START.passed().moves();
    std::size_t begin = 0;
    for (const std::size_t end : out.ends) {
        EXPECT_TRUE(white_moves & square_bit(out.squares[begin]));
        begin = end;
    }
}

}  // namespace
}  // namespace flipwise
