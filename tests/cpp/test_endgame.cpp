// The endgame solver against a plain minimax over the full rules (passes
// included), on random endgames: the score and the whole set of best moves,
// with every instruction set the processor has.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "board_text.h"
#include "engine/core/final_score.h"
#include "engine/player/patterns.h"
#include "engine/solver/endgame_settings.h"
#include "engine/solver/search.h"
#include "engine/solver/table.h"
#include "reference_search.h"
#include "shipped_weights.h"

namespace flipwise {
namespace {

using testing::mask_of;

using solver::EndgameResult;
using solver::solve_endgame;
using solver::solve_endgame_with;

using testing::board_with;
using testing::parse_board;

int disc_count(const Board& b, int colour) {
    int n = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) n += b[r][c] == colour;
    return n;
}

// Perfect play by brute force, square by square: `player`'s final disc
// difference, empties to the winner. Plain alpha-beta (no ordering, no table):
// exact whenever the result lies inside (alpha, beta), so with the full window.
int plain_minimax(const Board& board, int player, int alpha = -65, int beta = 65) {
    const int other = opponent_of(player);
    const MoveList moves = ref::legal_moves(board, player);
    if (moves.empty()) {
        if (!ref::legal_moves(board, other).empty()) return -plain_minimax(board, other, -beta, -alpha);
        const int mine = disc_count(board, player), theirs = disc_count(board, other);
        const int empties = 64 - mine - theirs;
        return mine > theirs ? mine - theirs + empties : mine < theirs ? mine - theirs - empties : 0;
    }
    int best = -65;
    for (const Move m : moves) {
        Board next;
        std::memcpy(next, board, sizeof next);
        ref::play(next, player, m);
        best = std::max(best, -plain_minimax(next, other, -beta, -std::max(alpha, best)));
        if (best >= beta) break;
    }
    return best;
}

struct Expected {
    int score;
    MoveList moves;  // row-major
};

Expected plain_solution(const Board& board, int player) {
    const MoveList moves = ref::legal_moves(board, player);
    if (moves.empty()) return {plain_minimax(board, player), {}};
    Expected out{-65, {}};
    for (const Move m : moves) {
        Board next;
        std::memcpy(next, board, sizeof next);
        ref::play(next, player, m);
        const int v = -plain_minimax(next, opponent_of(player));
        if (v > out.score) out = {v, {}};
        if (v == out.score) out.moves.push_back(m);
    }
    return out;
}

MoveList row_major(MoveList moves) {
    std::sort(moves.begin(), moves.end(),
              [](Move a, Move b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    return moves;
}

TEST(Endgame, AgreesWithPlainMinimaxOnRandomEndgames) {
    std::mt19937_64 rng(2024);
    int passes = 0, ties = 0;
    for (int i = 0; i < 150; ++i) {
        const int empties = 1 + i % 10;
        const auto pos = testing::random_position(rng, 64 - empties);
        // Both sides to move: the side that did not just play may have to pass.
        for (const int player : {pos.player, opponent_of(pos.player)}) {
            const Board& board = pos.board.cells;
            const Expected want = plain_solution(board, player);
            passes += want.moves.empty();
            const Bits own = mask_of(board, player), opp = mask_of(board, opponent_of(player));
            for (const auto kernel : {SearchKernel::GENERIC, SearchKernel::POPCNT, SearchKernel::AVX2}) {
                if (!kernel_supported(kernel)) continue;
                for (const int threads : {1, 2}) {
                    SearchControl control;
                    const EndgameResult got = solve_endgame_with(kernel, own, opp, control, threads);
                    ASSERT_EQ(got.score, want.score) << "position " << i << " player " << player << " threads " << threads;
                    ASSERT_EQ(row_major(got.moves), want.moves)
                        << "position " << i << " player " << player << " threads " << threads;
                    // One best move: the first of them all, whoever took which move.
                    const EndgameResult one =
                        solve_endgame_with(kernel, own, opp, control, threads, nullptr, solver::BestMoves::ONE);
                    ASSERT_EQ(one.score, want.score);
                    ASSERT_EQ(one.moves, got.moves.empty() ? MoveList{} : MoveList{got.moves.front()})
                        << "position " << i << " player " << player << " threads " << threads;
                    ties += got.moves.size() > 1;
                }
            }
        }
    }
    // Root passes were met, not just passes inside the search, and best moves tied.
    EXPECT_GT(passes, 10);
    EXPECT_GT(ties, 10);
}

TEST(Endgame, FinishedGamesGiveTheEmptiesToTheWinner) {
    // Neither side can move: black 2 discs, white 1, 61 empties.
    const auto lone = board_with({{0, 0}, {7, 7}}, {{4, 4}});
    SearchControl control;
    EXPECT_EQ(solve_endgame(lone.cells, BLACK, control).score, 62);
    EXPECT_EQ(solve_endgame(lone.cells, WHITE, control).score, -62);
    const auto drawn = board_with({{0, 0}}, {{7, 7}});
    EXPECT_EQ(solve_endgame(drawn.cells, BLACK, control).score, 0);
    EXPECT_TRUE(solve_endgame(drawn.cells, BLACK, control).moves.empty());
    EXPECT_EQ(final_score(~Bits{0}, 0), 64);
}

TEST(Endgame, APassIsPlayedNotScored) {
    // White cannot move; black then plays h1 and turns the whole row.
    const auto b = parse_board({"XOOOOOO.", "XXXXXXXX", "XXXXXXXX", "XXXXXXXX",
                                "XXXXXXXX", "XXXXXXXX", "XXXXXXXX", "XXXXXXXX"});
    SearchControl control;
    const EndgameResult white = solve_endgame(b.cells, WHITE, control);
    EXPECT_EQ(white.score, -64);
    EXPECT_TRUE(white.moves.empty());
    const EndgameResult black = solve_endgame(b.cells, BLACK, control);
    EXPECT_EQ(black.score, 64);
    EXPECT_EQ(black.moves, (MoveList{{7, 0}}));
}

TEST(Endgame, StopsAtItsDeadline) {
    std::mt19937_64 rng(5);
    const auto pos = testing::random_position(rng, 40);  // far too deep to finish
    SearchControl control;
    control.deadline = SearchControl::Clock::now() + std::chrono::milliseconds(20);
    EXPECT_THROW(solve_endgame(pos.board.cells, pos.player, control), SearchStopped);
}

// Deeper than the minimax can check: two threads, which share the table
// from the first sorted ply down, give one thread's score and moves in one
// thread's order.
TEST(Endgame, TwoThreadsGiveOneThreadsAnswer) {
    std::mt19937_64 rng(77);
    for (int i = 0; i < 6; ++i) {
        const auto pos = testing::random_position(rng, 64 - (14 + i));
        SearchControl one, two;
        const EndgameResult want = solve_endgame(pos.board.cells, pos.player, one);
        const EndgameResult got = solve_endgame(pos.board.cells, pos.player, two, 2);
        EXPECT_EQ(got.score, want.score) << "position " << i;
        EXPECT_EQ(got.moves, want.moves) << "position " << i;
    }
}

// Pattern weights of noise: the order they give is poor but arbitrary, and
// the answer must not depend on it.
player::PatternWeights noise_weights() {
    std::mt19937_64 rng(9);
    std::uniform_int_distribution<int> noise(-400, 400);
    const std::vector<std::vector<std::uint8_t>> edges = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {56, 57, 58, 59, 60, 61, 62, 63}, {0, 8, 16, 24, 32, 40, 48, 56},
        {7, 15, 23, 31, 39, 47, 55, 63}};
    std::vector<std::int16_t> weights(2 * (2 + 6561));
    for (std::int16_t& w : weights) w = static_cast<std::int16_t>(noise(rng));
    return {31, 16, {player::PatternFeature::BIAS, player::PatternFeature::MOBILITY}, {{8, edges}},
            std::move(weights)};
}

// At the window's edge the solver cuts where the side to move keeps a disc
// (a stable one, a corner to take) and leaves out the moves that let the
// opponent keep one: positions where one side has one to three discs left.
TEST(Endgame, AgreesWithPlainMinimaxNearWipeOuts) {
    std::mt19937_64 rng(59);
    int wipe_outs = 0, kept = 0;
    for (int i = 0; i < 60; ++i) {
        const auto pos = testing::random_position(rng, 64 - (8 + i % 5));
        Board board;
        std::memcpy(board, pos.board.cells, sizeof board);
        const int loser = i % 2 ? pos.player : opponent_of(pos.player);
        std::vector<int> squares;
        for (int sq = 0; sq < 64; ++sq)
            if (board[sq / 8][sq % 8] == loser) squares.push_back(sq);
        std::shuffle(squares.begin(), squares.end(), rng);
        for (std::size_t k = 1 + static_cast<std::size_t>(i % 3); k < squares.size(); ++k)
            board[squares[k] / 8][squares[k] % 8] = opponent_of(loser);
        for (const int player : {BLACK, WHITE}) {
            const Expected want = plain_solution(board, player);
            wipe_outs += std::abs(want.score) == 64;
            kept += std::abs(want.score) == 62;
            const Bits own = mask_of(board, player), opp = mask_of(board, opponent_of(player));
            for (const int threads : {1, 2}) {
                SearchControl control;
                const EndgameResult got = solve_endgame(own, opp, control, threads);
                ASSERT_EQ(got.score, want.score) << "position " << i << " player " << player;
                ASSERT_EQ(row_major(got.moves), want.moves) << "position " << i << " player " << player;
            }
        }
    }
    // Both edges were met: wipe-outs, and wipe-outs missed by one disc.
    EXPECT_GT(wipe_outs, 10);
    EXPECT_GT(kept, 5);
}

// With the player's weights ordering the upper plies and threads splitting
// them: one thread's score and moves in one thread's order for any number of
// threads, and the score and the set of moves of the solve without weights.
TEST(Endgame, AnswersDependOnNeitherWeightsNorThreads) {
    const player::PatternWeights weights = noise_weights();
    std::mt19937_64 rng(31);
    for (int i = 0; i < 8; ++i) {
        const auto pos = testing::random_position(rng, 64 - (16 + i % 5));
        SearchControl plain;
        const EndgameResult want = solve_endgame(pos.board.cells, pos.player, plain);
        SearchControl first;
        const EndgameResult ordered = solve_endgame(pos.board.cells, pos.player, first, 1, &weights);
        EXPECT_EQ(ordered.score, want.score) << "position " << i;
        EXPECT_EQ(row_major(ordered.moves), row_major(want.moves)) << "position " << i;
        for (const int threads : {2, 3}) {
            SearchControl control;
            const EndgameResult got = solve_endgame(pos.board.cells, pos.player, control, threads, &weights);
            EXPECT_EQ(got.score, ordered.score) << "position " << i << " threads " << threads;
            EXPECT_EQ(got.moves, ordered.moves) << "position " << i << " threads " << threads;
        }
    }
}

// From SELECTIVE_ROOT_MIN_EMPTIES on, weights bring selective passes before
// the exact one. With the shipped weights their cuts are mostly right, and
// the bounds they prove mostly true: the exact pass must trust none of them,
// only their moves and their score as a guess. (Trusting them makes this
// position +2.)

TEST(Endgame, SelectivePassesNeverChangeTheAnswer) {
    const player::PatternWeights& weights = testing::shipped_weights();
    // Standard test position #41, 22 empties: black makes 0, by h4 only.
    const auto board = parse_board(
        {".OOOOO..", "..OOOOX.", ".OOOOOO.", "XXXXXOO.", ".XXOOX..", "OOXOXX..", "..OXXO..", ".OOO..O."});
    for (const int threads : {1, 2}) {
        SearchControl control;
        const EndgameResult got = solve_endgame(board.cells, BLACK, control, threads, &weights);
        EXPECT_EQ(got.score, 0) << threads << " threads";
        EXPECT_EQ(got.moves, (MoveList{{7, 3}})) << threads << " threads";
    }
}

// Above SELECTIVE_ROOT_MIN_EMPTIES the selective passes test the root's
// later moves first, and a tie they foresee with the best score then is
// proven only once that score is final: every best move, on one thread
// and two, against each move solved on its own.
TEST(Endgame, EveryBestMoveAboveTheSelectiveRoot) {
    const player::PatternWeights& weights = testing::shipped_weights();
    std::mt19937_64 rng(23);
    int ties = 0;
    for (int i = 0; i < 2; ++i) {
        const auto pos = testing::random_position(rng, 64 - solver::SELECTIVE_ROOT_MIN_EMPTIES);
        Expected want{-65, {}};
        for (const Move m : ref::legal_moves(pos.board.cells, pos.player)) {
            Board next;
            std::memcpy(next, pos.board.cells, sizeof next);
            ref::play(next, pos.player, m);
            SearchControl control;
            const int v = -solve_endgame(next, opponent_of(pos.player), control, 1, &weights).score;
            if (v > want.score) want = {v, {}};
            if (v == want.score) want.moves.push_back(m);
        }
        ties += want.moves.size() > 1;
        for (const int threads : {1, 2}) {
            SearchControl control;
            const EndgameResult got = solve_endgame(pos.board.cells, pos.player, control, threads, &weights);
            EXPECT_EQ(got.score, want.score) << "position " << i << " threads " << threads;
            EXPECT_EQ(row_major(got.moves), row_major(want.moves)) << "position " << i << " threads " << threads;
        }
    }
    EXPECT_GT(ties, 0);
}

// A selective pass's bounds hold only for passes as selective: an exact
// search neither takes them nor lets them narrow its own, but keeps the move.
TEST(EndgameTable, BoundsOfASelectivePassNeverPassForExactOnes) {
    solver::Table table(12);
    const Bits own = 0x0000000810000000ULL, opp = 0x0000001008000000ULL;
    table.store(own, opp, -64, -10, -20, 19, 0);  // a pass scored it -20
    auto e = table.find(own, opp);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->level, 0);
    EXPECT_EQ(e->upper, -20);

    table.store(own, opp, 4, 20, 30, 26);  // an exact search proved at least 30
    e = table.find(own, opp);
    EXPECT_EQ(e->level, solver::EXACT);
    EXPECT_EQ(e->lower, 30);
    EXPECT_EQ(e->upper, 64);
    EXPECT_EQ(e->move, 26);

    table.store(own, opp, -64, 0, -40, 37, 1);  // a later pass changes nothing
    e = table.find(own, opp);
    EXPECT_EQ(e->level, solver::EXACT);
    EXPECT_EQ(e->lower, 30);
    EXPECT_EQ(e->upper, 64);
    EXPECT_EQ(e->move, 26);
}

// The helper stops with the main thread: the call returns promptly, with
// nothing left running (ThreadSanitizer would report a thread that is).
TEST(Endgame, TwoThreadsStopAtTheDeadlineAndOnCancel) {
    std::mt19937_64 rng(5);
    const auto pos = testing::random_position(rng, 40);
    SearchControl timed;
    timed.deadline = SearchControl::Clock::now() + std::chrono::milliseconds(20);
    const auto start = SearchControl::Clock::now();
    EXPECT_THROW(solve_endgame(pos.board.cells, pos.player, timed, 2), SearchStopped);
    EXPECT_LT(SearchControl::Clock::now() - start, std::chrono::seconds(2));
    EXPECT_GT(timed.nodes(), 0u);

    SearchControl cancelled;
    auto flag = std::make_shared<CancelFlag>(false);
    cancelled.cancel = flag;
    std::thread canceller([flag] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        flag->store(true);
    });
    try {
        solve_endgame(pos.board.cells, pos.player, cancelled, 2);
        ADD_FAILURE() << "not cancelled";
    } catch (const SearchStopped& stopped) {
        EXPECT_EQ(stopped.reason(), StopReason::CANCELLED);
    }
    canceller.join();
}

TEST(Endgame, RefusesWhatIsNoPosition) {
    SearchControl control;
    EXPECT_THROW(solve_endgame(Bits{1}, Bits{3}, control), std::invalid_argument);
    Board bad{};
    bad[0][0] = 3;
    EXPECT_THROW(solve_endgame(bad, BLACK, control), std::invalid_argument);
    EXPECT_THROW(solve_endgame(Board{}, 0, control), std::invalid_argument);
    EXPECT_THROW(solve_endgame(Bits{1}, Bits{2}, control, 0), std::invalid_argument);
}

}  // namespace
}  // namespace flipwise
