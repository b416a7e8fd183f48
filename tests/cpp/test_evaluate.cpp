// The evaluation's worked examples, exact to the last bit, and agreement with
// the square-by-square rules on random boards.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "board_text.h"
#include "engine/classic/evaluate.h"
#include "reference_search.h"

namespace flipwise {
namespace {

using testing::board_with;
using testing::TestBoard;

// Pins the evaluation down to the exact double: fixed boards with known values, then random boards
// against the reference rules, then the mask-based form used with a side to move. Scores are
// mostly compared through their bit patterns, so a sum taken in another order fails even when it
// is off by one last digit, and 0.0 does not match -0.0. The board form takes cells and a side
// argument; the mask form also returns that side's legal moves.
std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Fills in row order with 1 first, then 2: 40 makes the top five rows black and leaves 24 white
// discs.
TestBoard full_board(int black_discs) {
    TestBoard b;
    for (int sq = 0; sq < 64; ++sq) b.cells[sq / 8][sq % 8] = sq < black_discs ? 1 : 2;
    return b;
}

// Every side listed must give the same value. The sign stays black's whichever side is passed: 24
// discs against 40 gives -100016 for both 1 and 2, which is -100000 plus the difference of -16.
struct Example {
    const char* name;
    TestBoard board;
    std::vector<int> sides;
    double expected;
};

TEST(Evaluate, WorkedExamplesToTheLastBit) {
    TestBoard odd;  // a value outside 0..2 is walked over by both sides
    odd.cells[0][0] = 1;
    odd.cells[0][1] = 3;
    const std::vector<Example> examples = {
        {"start", testing::start_board(), {0, 1, 2}, 0.0},
        {"after (3,2)", board_with({{3, 2}, {3, 3}, {4, 3}, {3, 4}}, {{4, 4}}), {0, 1, 2},
         -35.53583333333333},
        // Adding the disc and mobility terms first would give ...994.
        {"order of sums 1", board_with({{3, 2}, {2, 3}, {3, 3}, {4, 3}, {3, 4}}, {{2, 2}, {4, 4}}),
         {0, 1, 2}, 22.877499999999998},
        // Adding the weight and mobility terms first would give ...0004.
        {"order of sums 2", board_with({{3, 2}, {4, 3}, {3, 4}, {4, 4}, {5, 4}}, {{2, 2}, {3, 3}}),
         {0, 1, 2}, -63.2225},
        {"empty", TestBoard{}, {0, 1, 2}, 0.0},
        {"lone corner, finished", board_with({{0, 0}}, {}), {1, 2}, 100001.0},
        {"lone corner, no test", board_with({{0, 0}}, {}), {0}, 998.0},
        {"white stuck", board_with({{0, 0}}, {{1, 0}}), {2, 3, -1}, 0.0},
        {"white stuck, black to move", board_with({{0, 0}}, {{1, 0}}), {0, 1}, 1215.0},
        {"full 40-24", full_board(40), {1, 2}, 100016.0},
        {"full 24-40", full_board(24), {1, 2}, -100016.0},
        {"full 32-32", full_board(32), {1, 2}, 0.0},
        {"odd cell", odd, {0}, 1013.0},
    };
    for (const Example& e : examples)
        for (const int side : e.sides)
            EXPECT_EQ(bits(evaluate(e.board.cells, side)), bits(e.expected))
                << e.name << ", side " << side << ": " << evaluate(e.board.cells, side);
}

// Side 0 leaves out the finished-game test, so this board gets the weighted sum, not the 100016 it
// has for sides 1 and 2. The disc term is 15 times 40 - 24, or 240.
TEST(Evaluate, FullBoardWithoutTestUsesTheEndgameCoefficients) {
    // t = 1: weights x1, discs x15, mobility x2 (none left).
    const TestBoard b = full_board(40);
    int sb = 0, sw = 0;
    for (int sq = 0; sq < 64; ++sq) (sq < 40 ? sb : sw) += SCORES[sq / 8][sq % 8];
    EXPECT_EQ(evaluate(b.cells, 0), static_cast<double>(sb - sw) + 15.0 * 16.0);
}

TEST(Evaluate, AgreesWithTheWalksOnRandomBoards) {
    std::mt19937_64 rng(2);
    for (int trial = 0; trial < 5000; ++trial) {
        Board b{};
        // 0 to 100 inclusive, so both an empty and a completely full board can come up.
        const int fill = static_cast<int>(rng() % 101);
        for (int sq = 0; sq < 64; ++sq)
            b[sq / 8][sq % 8] = (int)(rng() % 100) < fill ? 1 + (int)(rng() % 2) : 0;
        if (trial % 10 == 0) b[rng() % 8][rng() % 8] = 3;  // outside the contract
        // 0 and 5 are no colour, yet must still match the reference.
        for (const int side : {0, 1, 2, 5})
            ASSERT_EQ(bits(evaluate(b, side)), bits(ref::evaluate(b, side))) << trial;
    }
}

TEST(Evaluate, SearchViewAgreesWithTheBoardForm) {
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 500; ++trial) {
        const auto pos = testing::random_position(rng, 4 + (int)(rng() % 61));
        Bits black = 0, white = 0;
        for (int sq = 0; sq < 64; ++sq) {
            if (pos.board.cells[sq / 8][sq % 8] == 1) black |= square_bit(sq);
            if (pos.board.cells[sq / 8][sq % 8] == 2) white |= square_bit(sq);
        }
        for (const int side : {BLACK, WHITE}) {
            // The masks go in as black, white for either side, while legal_moves below wants the
            // mover's discs first.
            const SideView v = evaluate_for(black, white, side);
            ASSERT_EQ(bits(v.score), bits(ref::evaluate(pos.board.cells, side)));
            const Bits own = side == BLACK ? black : white;
            ASSERT_EQ(v.moves, legal_moves(own, side == BLACK ? white : black, ~(black | white)));
        }
    }
}

}  // namespace
}  // namespace flipwise
