// The search: agreement with the reference transcription (values, move lists
// and the whole table), and the table rules one by one.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "board_text.h"
#include "engine/classic/evaluate.h"
#include "engine/classic/search.h"
#include "engine/classic/tt.h"
#include "engine/classic/zobrist.h"
#include "reference_search.h"

namespace flipwise {
namespace {

using testing::board_with;
using testing::TestBoard;

// Tests the classic minimax together with the global table tt and the global Zobrist keys it
// relies on. One group runs each supported kernel beside a reference search and compares value,
// moves and the whole table after every call. The rest plant entries in tt or choose windows to
// pin down single rules: when an entry answers, how a result is flagged, what is never stored.
// Keys must be set and the table emptied before a test searches, since entries found under one set
// of keys mean nothing under another.
constexpr double INF = std::numeric_limits<double>::infinity();

// Compares doubles by their bits, which is stricter than ==: 0.0 and -0.0 count as different.
std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// The order of the draws is fixed, as the comma finishes the black key before the white one
// starts, so a seed gives the same keys each time.
void set_keys(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 64; ++i) g_zob_b[i] = rng(), g_zob_w[i] = rng();
    g_zob_player_b = rng();
    g_zob_player_w = rng();
}

// Copies every entry, moves included, so the snapshot stays as it is when later searches change
// tt.
ref::Table table_contents() {
    ref::Table out;
    tt.for_each([&](std::uint64_t key, const TTEntryView& e) {
        out.emplace(key, TTEntry{e.value, e.flag, e.depth, {e.moves.begin(), e.moves.end()}});
    });
    return out;
}

// Equal sizes plus every expected key found means that the two tables hold the same keys. A failed
// ASSERT only leaves this helper, so the caller has to check for fatal failures itself.
void expect_same_tables(const ref::Table& expected) {
    const ref::Table got = table_contents();
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [key, e] : expected) {
        const auto it = got.find(key);
        ASSERT_NE(it, got.end()) << key;
        EXPECT_EQ(bits(it->second.value), bits(e.value)) << key;
        EXPECT_EQ(it->second.flag, e.flag) << key;
        EXPECT_EQ(it->second.depth, e.depth) << key;
        EXPECT_EQ(it->second.moves, e.moves) << key;
    }
}

// Gives each test fixed keys and an empty table, and empties it again afterwards, because tt
// outlives the test.
class Search : public ::testing::Test {
protected:
    void SetUp() override {
        set_keys(7);
        tt.clear();
    }
    void TearDown() override { tt.clear(); }

    SearchResult run(const TestBoard& b, int player, int depth, double alpha = -INF,
                     double beta = INF) {
        return minimax(b.cells, player, depth, alpha, beta, full_hash(b.cells, player));
    }
};

struct Window {
    double alpha, beta;
};

// A long run of searches sharing one table, as a game program makes them:
// iterative deepening, odd windows, endgames to the end.
void compare_with_reference(SearchKernel kernel, std::uint64_t seed, int positions) {
    std::mt19937_64 rng(seed);
    // Kept across all positions just as tt is, so the caller must start with tt empty or the
    // tables differ from the first search.
    ref::Table ref_table;
    // Besides open and half-open windows there is an empty one, {5, 5}, and a reversed one, {10,
    // -10}, where alpha already meets or passes beta on entry.
    const std::vector<Window> windows = {{-INF, INF}, {-INF, 0.0}, {0.0, INF}, {-10.0, 10.0},
                                         {5.0, 5.0},  {10.0, -10.0}, {-100000.0, 100000.0}};
    for (int i = 0; i < positions; ++i) {
        // Gives 4 to 61 discs. From 52 on, at most 12 squares are empty, which makes the search to
        // the end at depth -1 affordable.
        const int discs = 4 + static_cast<int>(rng() % 58);
        const auto pos = testing::random_position(rng, discs);
        const bool endgame = discs >= 52;
        const int max_depth = endgame ? 3 : 4;
        for (int depth = endgame ? -1 : 0; depth <= max_depth; ++depth) {
            const Window w = windows[rng() % windows.size()];
            Board engine_board, ref_board;
            // Each search gets its own copy of the board, so neither can see what the other does
            // to the cells.
            std::copy(&pos.board.cells[0][0], &pos.board.cells[0][0] + 64, &engine_board[0][0]);
            std::copy(&pos.board.cells[0][0], &pos.board.cells[0][0] + 64, &ref_board[0][0]);
            const std::uint64_t h = full_hash(engine_board, pos.player);
            ASSERT_EQ(h, ref::full_hash(ref_board, pos.player));
            SearchControl control;
            const SearchResult got =
                minimax_with(kernel, engine_board, pos.player, depth, w.alpha, w.beta, h, control);
            const SearchResult want =
                ref::minimax(ref_board, pos.player, depth, w.alpha, w.beta, h, ref_table);
            ASSERT_EQ(bits(got.value), bits(want.value))
                << "position " << i << " depth " << depth << ": " << got.value << " vs "
                << want.value;
            ASSERT_EQ(got.moves, want.moves) << "position " << i << " depth " << depth;
            ASSERT_NO_FATAL_FAILURE(expect_same_tables(ref_table));
        }
    }
}

// Every compiled form of the search must give the same answers.
class SearchKernels : public Search, public ::testing::WithParamInterface<SearchKernel> {
protected:
    void SetUp() override {
        // The skip returns at once and the test body does not run, so instructions the processor
        // lacks are never executed.
        if (!kernel_supported(GetParam())) GTEST_SKIP() << "this processor lacks the instructions";
        Search::SetUp();
    }
};

TEST_P(SearchKernels, AgreeWithReferenceIncludingTheTable) {
    for (const std::uint64_t seed : {11, 12, 13}) {
        set_keys(seed);
        tt.clear();
        SCOPED_TRACE(seed);
        compare_with_reference(GetParam(), seed, 25);
    }
}

TEST_P(SearchKernels, AgreeWithReferenceWhileEveryKeyIsZero) {
    // Before any init every position has key 0 and shares one entry.
    for (int i = 0; i < 64; ++i) g_zob_b[i] = g_zob_w[i] = 0;
    g_zob_player_b = g_zob_player_w = 0;
    // Positions now find each other's entries, so the kernel must also match the reference in what
    // it does with moves, bounds and depths that belong to another board.
    compare_with_reference(GetParam(), 21, 15);
    EXPECT_LE(tt.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(, SearchKernels,
                         ::testing::Values(SearchKernel::GENERIC, SearchKernel::POPCNT,
                                           SearchKernel::AVX2),
                         [](const auto& info) {
                             switch (info.param) {
                                 case SearchKernel::GENERIC: return "generic";
                                 case SearchKernel::POPCNT: return "popcnt";
                                 case SearchKernel::AVX2: return "avx2";
                             }
                             return "unknown";
                         });

TEST_F(Search, DepthZeroIsTheEvaluationAndLeavesTheTableAlone) {
    const TestBoard b = testing::start_board();
    // Exact and deeper than needed, this entry would answer any search that looked it up; a result
    // other than 99 shows that depth 0 does not probe.
    tt.put(full_hash(b.cells, 1), {99.0, 'E', 5, {{1, 1}}});
    const SearchResult r = run(b, 1, 0);
    EXPECT_EQ(r.value, evaluate(b.cells, 1));
    EXPECT_TRUE(r.moves.empty());
    ASSERT_EQ(tt.size(), 1u);
    EXPECT_EQ(tt.probe(full_hash(b.cells, 1))->value, 99.0);
}

TEST_F(Search, EqualValuesListEveryMoveInGenerationOrder) {
    // The four opening moves are mirror images: equal scores, row-major order.
    const SearchResult r = run(testing::start_board(), 1, 1);
    EXPECT_EQ(bits(r.value), bits(-35.53583333333333));
    // Moves are written column first, so the rows here run 2, 3, 4, 5.
    EXPECT_EQ(r.moves, (MoveList{{3, 2}, {2, 3}, {5, 4}, {4, 5}}));
}

struct ProbeCase {
    const char* name;
    char flag;
    int entry_depth;
    double entry_value;
    Window window;
    bool answered;  // returned from the entry without searching
};

TEST_F(Search, TableProbeRules) {
    // Every case is probed by a depth 3 search, so entries of depth 2 are ignored, even with a
    // closed window. A deep enough 'L' raises alpha and 'U' lowers beta, and the entry answers
    // once alpha reaches beta: 'L' 5.0 in {-INF, 0.0} lifts alpha to 5, past 0, while -500 in an
    // open window leaves room to search. An unknown flag moves neither bound, so it answers only
    // if the window was closed already.
    const std::vector<ProbeCase> cases = {
        {"exact", 'E', 3, 42.5, {-INF, INF}, true},
        {"exact, deeper", 'E', 9, 42.5, {-INF, INF}, true},
        {"exact, shallower", 'E', 2, 42.5, {-INF, INF}, false},
        {"lower closes", 'L', 3, 5.0, {-INF, 0.0}, true},
        {"lower narrows", 'L', 3, -500.0, {-INF, INF}, false},
        {"upper closes", 'U', 3, -5.0, {0.0, INF}, true},
        {"upper narrows", 'U', 3, 500.0, {-INF, INF}, false},
        {"other byte, open window", 'Q', 3, 7.0, {-INF, INF}, false},
        {"other byte, closed window", 'Q', 3, 7.0, {1.0, 1.0}, true},
        {"shallower bound, closed window", 'L', 2, 7.0, {1.0, 1.0}, false},
    };
    const TestBoard b = testing::start_board();
    const std::uint64_t key = full_hash(b.cells, 1);
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        tt.clear();
        // A move off the board, which no search can generate: seeing it in the result proves that
        // it came from this entry.
        tt.put(key, {c.entry_value, c.flag, c.entry_depth, {{40, -3}}});
        const SearchResult r = run(b, 1, 3, c.window.alpha, c.window.beta);
        if (c.answered) {
            EXPECT_EQ(r.value, c.entry_value);
            EXPECT_EQ(r.moves, (MoveList{{40, -3}}));
            EXPECT_EQ(tt.size(), 1u);  // no move was generated or searched
            EXPECT_EQ(tt.probe(key)->flag, c.flag);
        } else {
            // Searched, and this node's result replaced the entry whole.
            EXPECT_GT(tt.size(), 1u);
            EXPECT_EQ(tt.probe(key)->depth, 3);
            EXPECT_NE(tt.moves(key), (MoveList{{40, -3}}));
        }
    }
}

TEST_F(Search, NarrowedWindowStillStoresExactAgainstTheCallersWindow) {
    const TestBoard b = testing::start_board();
    const double truth = run(b, 1, 3).value;
    tt.clear();
    const std::uint64_t key = full_hash(b.cells, 1);
    // Deep enough to be used, this bound raises alpha to truth - 1. The result is above that, and
    // must be flagged against the caller's open window, hence 'E'. It also replaces the entry,
    // although 8 is deeper than 3.
    tt.put(key, {truth - 1.0, 'L', 8, {}});
    EXPECT_EQ(bits(run(b, 1, 3).value), bits(truth));
    EXPECT_EQ(tt.probe(key)->flag, 'E');
    EXPECT_EQ(tt.probe(key)->depth, 3);
}

TEST_F(Search, ClosedWindowSearchesOnlyTheFirstMove) {
    const TestBoard b = testing::start_board();
    // Alpha equals beta from the start, so the first move's value cuts whatever it is.
    const SearchResult r = run(b, 1, 3, 0.0, 0.0);
    EXPECT_EQ(r.moves, (MoveList{{3, 2}}));
    const char flag = tt.probe(full_hash(b.cells, 1))->flag;
    // The test against alpha comes first: a value of exactly 0.0 meets both bounds and is stored
    // as 'U'.
    EXPECT_EQ(flag, r.value <= 0.0 ? 'U' : 'L');
}

TEST_F(Search, CutoffKeepsTheMoveThatCausedIt) {
    // A window just below the value: the first move that reaches it cuts.
    const TestBoard b = testing::start_board();
    const double truth = run(b, 1, 2).value;
    // Otherwise the exact entry of the first run would answer the second, and no cutoff would take
    // place.
    tt.clear();
    const SearchResult r = run(b, 1, 2, truth - 1.0, truth - 0.5);
    EXPECT_EQ(r.moves.size(), 1u);
    EXPECT_EQ(tt.probe(full_hash(b.cells, 1))->flag, 'L');
}

TEST_F(Search, NoLegalMoveIsALeafAndIsNotStored) {
    // Black could still move here, so the game is not over; the search scores the node for white
    // all the same and does not pass.
    const TestBoard b = board_with({{0, 0}}, {{1, 0}});  // white has no move
    SearchResult r = run(b, 2, 4);
    EXPECT_EQ(r.value, evaluate(b.cells, 2));
    EXPECT_TRUE(r.moves.empty());
    EXPECT_EQ(tt.size(), 0u);
    // An entry under its key is still probed first.
    tt.put(full_hash(b.cells, 2), {3.0, 'E', 4, {{0, 1}}});
    r = run(b, 2, 4);
    EXPECT_EQ(r.value, 3.0);
    EXPECT_EQ(r.moves, (MoveList{{0, 1}}));
}

TEST_F(Search, NegativeDepthSearchesEveryLineToItsEnd) {
    std::mt19937_64 rng(5);
    // Counting down from -1 never meets 0, so only the end of play stops a line. INT_MIN cannot be
    // lowered without overflow and has to stay as it is.
    for (const int depth : {-1, INT_MIN}) {
        for (int i = 0; i < 5; ++i) {
            tt.clear();
            const auto pos = testing::random_position(rng, 54);
            const double v = run(pos.board, pos.player, depth).value;
            // Every leaf is a finished game.
            EXPECT_TRUE(v == 0.0 || std::fabs(v) > 100000.0) << v;
            tt.for_each([&](std::uint64_t, const TTEntryView& e) {
                if (depth == INT_MIN) EXPECT_EQ(e.depth, INT_MIN);  // no wrap to the top
                else EXPECT_LT(e.depth, 0);
            });
        }
    }
}

TEST_F(Search, RefusesInputOutsideItsContract) {
    TestBoard b = testing::start_board();
    EXPECT_THROW(run(b, 0, 1), std::invalid_argument);
    EXPECT_THROW(run(b, 3, 1), std::invalid_argument);
    b.cells[0][0] = 3;
    EXPECT_THROW(run(b, 1, 1), std::invalid_argument);
    // run computes the hash before it calls minimax; whichever of them throws, nothing may have
    // been stored.
    EXPECT_EQ(tt.size(), 0u);
}

}  // namespace
}  // namespace flipwise
