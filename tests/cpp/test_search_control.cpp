// Stopping a search: where it stops, what it leaves in the table, and what
// makes it stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <limits>
#include <memory>
#include <random>

#include "board_text.h"
#include "engine/classic/search.h"
#include "engine/core/search_control.h"
#include "engine/classic/tt.h"
#include "engine/classic/zobrist.h"
#include "reference_search.h"

namespace flipwise {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

ref::Table table_contents() {
    ref::Table out;
    tt.for_each([&](std::uint64_t key, const TTEntryView& e) {
        out.emplace(key, TTEntry{e.value, e.flag, e.depth, {e.moves.begin(), e.moves.end()}});
    });
    return out;
}

void expect_same(const ref::Table& got, const ref::Table& want) {
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [key, e] : want) {
        const auto it = got.find(key);
        ASSERT_NE(it, got.end()) << key;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(it->second.value), std::bit_cast<std::uint64_t>(e.value));
        EXPECT_EQ(it->second.flag, e.flag);
        EXPECT_EQ(it->second.depth, e.depth);
        EXPECT_EQ(it->second.moves, e.moves);
    }
}

class Stopping : public ::testing::Test {
protected:
    void SetUp() override {
        init_zobrist_from_seed(11);
        tt.clear();
    }
    void TearDown() override { tt.clear(); }
};

SearchControl past_deadline() {
    SearchControl c;
    c.deadline = SearchControl::Clock::now() - std::chrono::seconds(1);
    return c;
}

// A search stopped at its first look leaves exactly the table that the
// same search leaves when it is cut off at that node: every entry is a
// finished node's. Repeated stops on one table, then a search to the end,
// keep agreeing with the reference all the way.
TEST_F(Stopping, LeavesOnlyFinishedNodesInTheTable) {
    std::mt19937_64 rng(5);
    for (int game = 0; game < 4; ++game) {
        const auto pos = testing::random_position(rng, 12 + 8 * game);
        Board board;
        std::copy(&pos.board.cells[0][0], &pos.board.cells[0][0] + 64, &board[0][0]);
        const std::uint64_t hash = full_hash(board, pos.player);
        ref::Table ref_table = table_contents();
        bool finished = false;
        for (int stop = 0; stop < 200 && !finished; ++stop) {
            SearchControl control = past_deadline();
            std::uint64_t budget = SearchControl::CHECK_NODES - 1;
            Board ref_board;
            std::copy(&board[0][0], &board[0][0] + 64, &ref_board[0][0]);
            try {
                const SearchResult got = minimax(board, pos.player, 7, -INF, INF, hash, control);
                const SearchResult want =
                    ref::minimax(ref_board, pos.player, 7, -INF, INF, hash, ref_table, &budget);
                EXPECT_EQ(got.moves, want.moves);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got.value), std::bit_cast<std::uint64_t>(want.value));
                finished = true;
            } catch (const SearchStopped& stopped) {
                EXPECT_EQ(stopped.reason(), StopReason::DEADLINE);
                EXPECT_EQ(control.nodes(), SearchControl::CHECK_NODES);
                EXPECT_THROW(ref::minimax(ref_board, pos.player, 7, -INF, INF, hash, ref_table, &budget),
                             ref::OutOfNodes);
            }
            expect_same(table_contents(), ref_table);
        }
        EXPECT_TRUE(finished);
    }
}

TEST_F(Stopping, ReasonsAndCounts) {
    const auto start = testing::start_board();
    const std::uint64_t hash = full_hash(start.cells, BLACK);
    {
        SearchControl unlimited;
        minimax(start.cells, BLACK, 1, -INF, INF, hash, unlimited);
        EXPECT_EQ(unlimited.nodes(), 1u);  // the root; its leaves are scored, not searched
        minimax(start.cells, BLACK, 3, -INF, INF, hash, unlimited);
        EXPECT_GT(unlimited.nodes(), 1u);
    }
    {
        SearchControl cancelled;
        cancelled.cancel = std::make_shared<CancelFlag>(true);
        try {
            minimax(start.cells, BLACK, 30, -INF, INF, hash, cancelled);
            FAIL() << "not stopped";
        } catch (const SearchStopped& s) {
            EXPECT_EQ(s.reason(), StopReason::CANCELLED);
        }
    }
    {
        SearchControl interrupted;
        int polls = 0;
        interrupted.interrupted = [&] { return ++polls == 3; };
        try {
            minimax(start.cells, WHITE, -1, -INF, INF, full_hash(start.cells, WHITE), interrupted);
            FAIL() << "not stopped";
        } catch (const SearchStopped& s) {
            EXPECT_EQ(s.reason(), StopReason::INTERRUPTED);
            EXPECT_EQ(polls, 3);
        }
    }
    // A small search never reaches its first look: it finishes whatever the limits.
    SearchControl late = past_deadline();
    EXPECT_NO_THROW(minimax(start.cells, BLACK, 2, -INF, INF, hash, late));
}

}  // namespace
}  // namespace flipwise
