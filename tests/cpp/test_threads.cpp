// The player and the solver own their tables: from two threads at once they
// answer, node for node, as each does alone (and, under ThreadSanitizer,
// without a data race).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "board_text.h"
#include "engine/core/position.h"
#include "engine/player/search.h"
#include "engine/solver/search.h"
#include "shipped_weights.h"

namespace flipwise {
namespace {

// Random positions are answered one after another on the test's own thread, then again with the
// endgames on one thread and the midgames on another. Both lists hold the endgames first, so they
// compare index by index. Equality covers the node count and the order of the moves, not just the
// score.
struct Answer {
    int score;
    MoveList moves;
    std::uint64_t nodes;
    friend bool operator==(const Answer&, const Answer&) = default;
};

Answer solve(const Position& pos) {
    SearchControl control;
    const solver::EndgameResult r = solver::solve_endgame(pos.own, pos.opp, control);
    return {r.score, r.moves, control.nodes()};
}

// Bounded by depth and not by a deadline, so the node count can repeat.
Answer play(const Position& pos) {
    SearchControl control;
    const player::PlaySearchResult r = player::play_search(pos.own, pos.opp, 5, control, testing::shipped_weights());
    return {r.score, r.moves, control.nodes()};
}

TEST(Threads, PlayerAndSolverAnswerAsAlone) {
    std::mt19937_64 rng(11);
    std::vector<Position> endgames, midgames;
    while (endgames.size() < 3 || midgames.size() < 3) {
        // Endgames fill up first, at 50 discs (14 empties); then midgames at 24 (40 empties).
        const bool end = endgames.size() < 3;
        const auto p = testing::random_position(rng, end ? 50 : 24);
        const Position pos = position_of(p.board.cells, p.player);
        if (!pos.moves()) continue;
        (end ? endgames : midgames).push_back(pos);
    }
    std::vector<Answer> alone;
    for (const Position& pos : endgames) alone.push_back(solve(pos));
    for (const Position& pos : midgames) alone.push_back(play(pos));

    // Sized before the threads start: they write separate elements, 0 to 2 and 3 to 5, and nothing
    // reallocates.
    std::vector<Answer> together(alone.size());
    {
        // Both jthreads join at the closing brace, before the answers are compared.
        std::jthread solving([&] {
            for (std::size_t i = 0; i < endgames.size(); ++i) together[i] = solve(endgames[i]);
        });
        std::jthread playing([&] {
            for (std::size_t i = 0; i < midgames.size(); ++i) together[endgames.size() + i] = play(midgames[i]);
        });
    }
    EXPECT_EQ(together, alone);
}

}  // namespace
}  // namespace flipwise
