// The player's search on several threads: at a depth, without probcut, the
// same score and best moves as on one; a stop reaches every thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "board_text.h"
#include "engine/core/position.h"
#include "engine/player/search.h"
#include "shipped_weights.h"

namespace flipwise {
namespace {

using testing::shipped_weights;

MoveList row_major(MoveList moves) {
    std::sort(moves.begin(), moves.end(),
              [](Move a, Move b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    return moves;
}

Position random_playable(std::mt19937_64& rng, int empties) {
    for (;;) {
        const auto p = testing::random_position(rng, 64 - empties);
        const Position pos = position_of(p.board.cells, p.player);
        if (pos.moves()) return pos;
    }
}

// Deep enough that the threads meet in the table and put moves off; the
// table's deeper entries would change a score here if they answered.
TEST(PlayThreads, AtADepthTheScoreDoesNotDependOnTheThreads) {
    std::mt19937_64 rng(49);
    for (int i = 0; i < 8; ++i) {
        const Position pos = random_playable(rng, 20 + 4 * i);
        SearchControl alone_control;
        const auto alone = player::play_search(pos.own, pos.opp, 7, alone_control, shipped_weights());
        for (const int threads : {2, 4}) {
            SearchControl control;
            const auto together = player::play_search(pos.own, pos.opp, 7, control, shipped_weights(), nullptr, threads);
            ASSERT_EQ(together.depth, 7);
            ASSERT_EQ(together.score, alone.score) << "position " << i << ", " << threads << " threads";
            ASSERT_EQ(row_major(together.moves), row_major(alone.moves)) << "position " << i << ", " << threads;
        }
    }
}

// Without a stop reaching the other threads, a search to the end of a game
// of 40 empties would not return in a lifetime: the caller joins them.
TEST(PlayThreads, AStopReachesEveryThread) {
    std::mt19937_64 rng(7);
    const Position pos = random_playable(rng, 40);

    SearchControl timed;
    timed.deadline = SearchControl::Clock::now() + std::chrono::milliseconds(100);
    const auto by_deadline = player::play_search(pos.own, pos.opp, std::nullopt, timed, shipped_weights(), nullptr, 3);
    EXPECT_FALSE(by_deadline.exact);
    EXPECT_FALSE(by_deadline.moves.empty());

    SearchControl cancelled;
    const auto flag = std::make_shared<CancelFlag>(false);
    cancelled.cancel = flag;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        flag->store(true);
    });
    const auto by_cancel = player::play_search(pos.own, pos.opp, std::nullopt, cancelled, shipped_weights(), nullptr, 3);
    EXPECT_FALSE(by_cancel.exact);
    EXPECT_FALSE(by_cancel.moves.empty());
}

}  // namespace
}  // namespace flipwise
