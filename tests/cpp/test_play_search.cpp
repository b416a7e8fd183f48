// The player's midgame search: exact on endgames it can search to the end
// (passes included), and stopped by its control after depth 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <memory>
#include <random>

#include "board_text.h"
#include "engine/core/final_score.h"
#include "engine/core/position.h"
#include "engine/player/search.h"
#include "engine/solver/search.h"
#include "shipped_weights.h"

namespace flipwise {
namespace {

using testing::mask_of;
using testing::shipped_weights;

// The ASSERT_EQs below compare move lists element by element, so two searches that find the same
// tied moves in a different order would differ. Sorting a copy of each by row, then column, makes
// it a comparison of sets.
MoveList row_major(MoveList moves) {
    std::sort(moves.begin(), moves.end(),
              [](Move a, Move b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    return moves;
}

TEST(PlaySearch, SearchedToTheEndItAgreesWithTheSolver) {
    std::mt19937_64 rng(77);
    int passes = 0, ties = 0;
    for (int i = 0; i < 120; ++i) {
        // Runs from 1 to 10 empties, twelve positions of each, few enough for both searches to
        // reach the end of the game.
        const int empties = 1 + i % 10;
        const auto pos = testing::random_position(rng, 64 - empties);
        // Each board is tried with either side to move, which also brings up sides that have no
        // move and must pass.
        for (const int player : {pos.player, opponent_of(pos.player)}) {
            const Bits own = mask_of(pos.board.cells, player);
            const Bits opp = mask_of(pos.board.cells, opponent_of(player));
            const Bits empty = ~(own | opp);
            // A position where neither side can move is a finished game, which play_search refuses
            // by throwing.
            if (!legal_moves(own, opp, empty) && !legal_moves(opp, own, empty)) continue;
            SearchControl solver_control, control;
            const solver::EndgameResult want = solver::solve_endgame(own, opp, solver_control);
            const player::PlaySearchResult got =
                player::play_search(own, opp, std::nullopt, control, shipped_weights());
            // Finished games were skipped above, so an empty list of best moves means that the
            // side to move has to pass.
            passes += want.moves.empty();
            ties += want.moves.size() > 1;
            ASSERT_TRUE(got.exact) << "position " << i;
            // The solver's score is in discs and the player's in units of SCORE_UNIT to the disc,
            // so the solver's is scaled up before they are compared.
            ASSERT_EQ(got.score, want.score * player::SCORE_UNIT) << "position " << i << " player " << player;
            ASSERT_EQ(row_major(got.moves), row_major(want.moves)) << "position " << i << " player " << player;
        }
    }
    // These two counts keep the test from passing on plain positions alone: forced passes and tied
    // best moves must both have come up.
    EXPECT_GT(passes, 5);
    EXPECT_GT(ties, 5);
}

TEST(PlaySearch, ADeadlineStopsItAfterDepthOne) {
    std::mt19937_64 rng(5);
    // With 20 discs there are 44 empties, far too many to search to the end in 50 ms, so the
    // deadline is what ends the search and the result can't be exact.
    const auto pos = testing::random_position(rng, 20);
    const Bits own = mask_of(pos.board.cells, pos.player);
    const Bits opp = mask_of(pos.board.cells, opponent_of(pos.player));
    SearchControl control;
    const auto start = SearchControl::Clock::now();
    control.deadline = start + std::chrono::milliseconds(50);
    const player::PlaySearchResult got = player::play_search(own, opp, std::nullopt, control, shipped_weights());
    EXPECT_LT(SearchControl::Clock::now() - start, std::chrono::seconds(2));  // generous: a shared machine
    EXPECT_GE(got.depth, 1);
    EXPECT_FALSE(got.exact);
    EXPECT_FALSE(got.moves.empty());

    // Cancelled before it starts, it still answers from depth 1 (and the few
    // depths after that finish before its first look at the flag); without
    // the flag it would search on to the end of the game.
    SearchControl cancelled;
    cancelled.cancel = std::make_shared<CancelFlag>(true);
    const player::PlaySearchResult first = player::play_search(own, opp, std::nullopt, cancelled, shipped_weights());
    EXPECT_GE(first.depth, 1);
    EXPECT_LT(first.depth, 10);
    EXPECT_FALSE(first.moves.empty());
}

// The move's exact value at `depth` plies (no probcut): the position after
// it searched one ply less.
int value_of(const Position& pos, Move move, int depth) {
    const Position next = pos.play(square_of(move.col, move.row));
    const Bits empty = ~(next.own | next.opp);
    // The move may have ended the game. play_search would throw on that position, so its value is
    // taken from the final score instead, negated because next.own is the side that did not make
    // the move.
    if (!legal_moves(next.own, next.opp, empty) && !legal_moves(next.opp, next.own, empty))
        return -final_score(next.own, next.opp) * player::SCORE_UNIT;
    SearchControl control;
    // The move itself is one of the `depth` plies, so the reply is searched with one less: for
    // depth 6, five plies below it. The score comes back from the opponent's side, hence the
    // minus.
    return -player::play_search(next.own, next.opp, depth - 1, control, shipped_weights()).score;
}

// Stopped inside a depth, the search keeps the last depth's answer unless
// the unfinished depth proved another move better than that answer (which
// it searches first): then it plays that move, at its value there. A stop
// after a node count falls at the same point each run.
TEST(PlaySearch, AStopInsideADepthPlaysAMoveItProvedBetter) {
    std::mt19937_64 rng(49);
    constexpr int DEPTH = 5;
    int changed = 0;
    for (int i = 0; i < 12; ++i) {
        // From 24 to 35 empties, so a search of six plies stays well short of the end of the game.
        const auto p = testing::random_position(rng, 64 - (24 + i));
        const Position pos{mask_of(p.board.cells, p.player), mask_of(p.board.cells, opponent_of(p.player))};
        // With a single move there is no other for the unfinished depth to prove better.
        if (std::popcount(pos.moves()) < 2) continue;
        SearchControl shallow, deep;
        const auto done = player::play_search(pos.own, pos.opp, DEPTH, shallow, shipped_weights());
        // Only the node count of this search is used: together with the shallower one it brackets
        // the nodes at which the sixth depth is under way.
        player::play_search(pos.own, pos.opp, DEPTH + 1, deep, shipped_weights());
        // The stop has to fall inside the sixth depth, so the window is narrowed by CHECK_NODES at
        // both ends. Were that 1,000, and the two searches took 10,000 and 50,000 nodes, the
        // limits would start at 11,000 and stay below 49,000.
        const double from = static_cast<double>(shallow.nodes()) + SearchControl::CHECK_NODES;
        const double to = static_cast<double>(deep.nodes()) - SearchControl::CHECK_NODES;
        for (int k = 0; k < 8 && from < to; ++k) {
            SearchControl stopped;
            // Eight limits evenly spaced from `from`, the last at 7/8 of the way to `to`. In a
            // window of 11,000 to 49,000, k = 4 gives 30,000.
            stopped.node_limit = static_cast<std::uint64_t>(from + (to - from) * k / 8);
            const auto got = player::play_search(pos.own, pos.opp, std::nullopt, stopped, shipped_weights());
            // The depth reported is the last one completed, even when the move played comes from
            // the unfinished one after it.
            ASSERT_EQ(got.depth, DEPTH) << "position " << i;
            if (got.moves == done.moves) {
                EXPECT_EQ(got.score, done.score);
                continue;
            }
            ++changed;
            // The unfinished depth has proved one move better, so it stands alone: ties found at
            // the completed depth no longer count.
            ASSERT_EQ(got.moves.size(), 1u);
            EXPECT_EQ(got.score, value_of(pos, got.moves[0], DEPTH + 1)) << "position " << i;
            // The old answer is valued at the deeper depth too, as scores from different depths
            // would not show which move is better.
            EXPECT_GT(got.score, value_of(pos, done.moves.front(), DEPTH + 1)) << "position " << i;
        }
    }
    EXPECT_GT(changed, 0);
}

TEST(PlaySearch, RefusesFinishedGames) {
    SearchControl control;
    const player::PatternWeights& weights = shipped_weights();
    // Two lone discs in opposite corners: neither side can move, so the game is over although 62
    // squares are empty.
    EXPECT_THROW(player::play_search(Bits{1}, Bits{1} << 63, std::nullopt, control, weights), std::invalid_argument);
    // Both sides claim square 0, which no board can hold.
    EXPECT_THROW(player::play_search(Bits{3}, Bits{1}, std::nullopt, control, weights), std::invalid_argument);
}

TEST(PlaySearch, ItsLineStartsWithABestMoveAndIsPlayable) {
    std::mt19937_64 rng(3);
    int long_lines = 0;
    for (int i = 0; i < 12; ++i) {
        // From 12 to 45 discs, so lines are checked from the opening to the late midgame.
        const auto p = testing::random_position(rng, 12 + 3 * i);
        Position pos = position_of(p.board.cells, p.player);
        if (!pos.moves()) continue;
        SearchControl control;
        const player::PlaySearchResult got = player::play_search(pos.own, pos.opp, 6, control, shipped_weights());
        const MoveList& line = got.principal_variation;
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.front(), got.moves.front());
        EXPECT_LE(static_cast<int>(line.size()), got.depth);
        for (const Move m : line) {
            const int sq = square_of(m.col, m.row);
            // Each move must be legal for the side to move once those before it are played, as
            // pos.play() hands the turn over.
            ASSERT_TRUE(pos.moves() & square_bit(sq)) << "position " << i;
            pos = pos.play(sq);
        }
        // A line of one move would meet the checks above almost by itself, so some must run to
        // three moves or more.
        long_lines += line.size() >= 3;
    }
    EXPECT_GT(long_lines, 3);
}

// Lines that cut wherever they can: the deep value taken for the shallow
// one, with no margin. Sound or not, they must never touch an exact search.
player::ProbCut reckless_probcut() {
    std::vector<player::ProbCut::Pair> pairs;
    // Pairs a depth with one two plies shallower: 3 with 1, 4 with 2 and 5 with 3.
    for (int depth = 3; depth <= 5; ++depth)
        pairs.push_back({depth, depth - 2, std::vector<player::ProbCut::Line>(16, {1.0f, 0.0f, 0.0f})});
    return player::ProbCut(4, std::move(pairs));
}

TEST(PlayProbCut, AnExactResultIsTheSameWithOrWithoutIt) {
    const player::ProbCut probcut = reckless_probcut();
    std::mt19937_64 rng(21);
    int cut = 0;
    for (int i = 0; i < 20; ++i) {
        // From 8 to 12 empties, so that both searches can finish and their results are exact.
        const auto p = testing::random_position(rng, 64 - (8 + i % 5));
        const Position pos = position_of(p.board.cells, p.player);
        const Bits empty = ~(pos.own | pos.opp);
        if (!legal_moves(pos.own, pos.opp, empty) && !legal_moves(pos.opp, pos.own, empty)) continue;
        SearchControl plain_control, cut_control;
        const auto plain = player::play_search(pos.own, pos.opp, std::nullopt, plain_control, shipped_weights());
        const auto pruned =
            player::play_search(pos.own, pos.opp, std::nullopt, cut_control, shipped_weights(), &probcut);
        ASSERT_TRUE(plain.exact && pruned.exact) << "position " << i;
        ASSERT_EQ(pruned.score, plain.score) << "position " << i;
        ASSERT_EQ(row_major(pruned.moves), row_major(plain.moves)) << "position " << i;
        // The depths before the last were pruned: the searches differ.
        cut += cut_control.nodes() != plain_control.nodes();
    }
    EXPECT_GT(cut, 10);
}

TEST(PlayProbCut, ItCutsShortOfTheEnd) {
    const player::ProbCut probcut = reckless_probcut();
    std::mt19937_64 rng(8);
    std::uint64_t plain_nodes = 0, cut_nodes = 0;
    for (int i = 0; i < 6; ++i) {
        // With 24 discs, 40 squares are empty and seven plies can't reach the end, so the cuts
        // apply to the whole search.
        const auto p = testing::random_position(rng, 24);
        const Position pos = position_of(p.board.cells, p.player);
        if (!pos.moves()) continue;
        SearchControl plain_control, cut_control;
        player::play_search(pos.own, pos.opp, 7, plain_control, shipped_weights());
        const auto pruned = player::play_search(pos.own, pos.opp, 7, cut_control, shipped_weights(), &probcut);
        EXPECT_FALSE(pruned.exact);
        EXPECT_EQ(pruned.depth, 7);
        plain_nodes += plain_control.nodes();
        cut_nodes += cut_control.nodes();
    }
    // The nodes are summed over the positions, so one where the cuts save little does not fail the
    // test; overall they must save more than half.
    EXPECT_LT(cut_nodes * 2, plain_nodes);
}

TEST(PlayProbCut, RefusesLinesThatDoNotFit) {
    using Pair = player::ProbCut::Pair;
    const std::vector<player::ProbCut::Line> lines(16, {1.0f, 0.0f, 1.0f});
    EXPECT_THROW(player::ProbCut(4, {Pair{4, 4, lines}}), std::invalid_argument);  // not shallower
    EXPECT_THROW(player::ProbCut(4, {Pair{6, 2, lines}, Pair{5, 1, lines}}), std::invalid_argument);  // not rising
    // One line short: 15 where 16 are needed.
    EXPECT_THROW(player::ProbCut(4, {Pair{4, 2, {lines.begin(), lines.end() - 1}}}), std::invalid_argument);
    // A factor of zero would make the deep value independent of the shallow one, so the shallow
    // search could predict nothing.
    EXPECT_THROW(player::ProbCut(4, {Pair{4, 2, std::vector<player::ProbCut::Line>(16, {0.0f, 0.0f, 1.0f})}}),
                 std::invalid_argument);
    const player::ProbCut fine(4, {Pair{4, 2, lines}, Pair{8, 4, lines}});
    // pair_for() gives the deepest pair that is no deeper than the depth asked for: none for 3,
    // the pair of depth 4 for 7, and that of depth 8 for 20.
    EXPECT_EQ(fine.pair_for(3), nullptr);
    EXPECT_EQ(fine.pair_for(7)->depth, 4);
    EXPECT_EQ(fine.pair_for(20)->depth, 8);
}

}  // namespace
}  // namespace flipwise
