// The table against a plain map: inserts, overwrites (inline and spilled
// move lists both ways), growth and clearing.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/classic/tt.h"

namespace flipwise {
namespace {

TEST(TranspositionTable, BehavesLikeAMapOfWholeEntries) {
    TranspositionTable table;
    std::unordered_map<std::uint64_t, TTEntry> model;
    std::mt19937_64 rng(9);
    for (int step = 0; step < 200000; ++step) {
        // Few distinct keys early on, so that overwrites are common.
        const std::uint64_t key = rng() % (step < 100000 ? 5000 : 1u << 30);
        const int n = static_cast<int>(rng() % 5);
        const double value = static_cast<double>(static_cast<std::int64_t>(rng() % 2001) - 1000);
        const char flag = "ELU?"[rng() % 4];
        const auto depth = static_cast<std::int32_t>(rng());
        if (rng() % 4) {
            std::vector<std::uint8_t> squares;
            MoveList moves;
            for (int k = 0; k < n; ++k) {
                squares.push_back(static_cast<std::uint8_t>(rng() % 64));
                moves.push_back({squares.back() % 8, squares.back() / 8});
            }
            table.store(key, value, flag, depth, squares);
            model[key] = {value, flag, depth, moves};
        } else {
            MoveList moves;
            for (int k = 0; k < n; ++k)
                moves.push_back({static_cast<std::int32_t>(rng() % 20) - 6, static_cast<std::int32_t>(rng() % 9)});
            table.put(key, {value, flag, depth, moves});
            model[key] = {value, flag, depth, moves};
        }
        if (step % 20000 == 0 || step == 199999) {
            ASSERT_EQ(table.size(), model.size());
            for (const auto& [k, e] : model) {
                const auto b = table.probe(k);
                ASSERT_TRUE(b);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(b->value), std::bit_cast<std::uint64_t>(e.value));
                ASSERT_EQ(b->flag, e.flag);
                ASSERT_EQ(b->depth, e.depth);
                ASSERT_EQ(table.moves(k), e.moves);
            }
            std::size_t seen = 0;
            table.for_each([&](std::uint64_t k, const TTEntryView& e) {
                ++seen;
                ASSERT_EQ(MoveList(e.moves.begin(), e.moves.end()), model.at(k).moves);
            });
            ASSERT_EQ(seen, model.size());
        }
    }
    EXPECT_FALSE(table.probe(1ULL << 40));
    EXPECT_TRUE(table.moves(1ULL << 40).empty());
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.probe(model.begin()->first));
    table.store(3, 1.0, 'E', 1, {});
    EXPECT_EQ(table.size(), 1u);
}

// Pruning keeps exactly the entries at or above the depth, in their order,
// moves (inline and spilled) with them, and the table stays usable.
TEST(TranspositionTable, RemoveBelowKeepsTheDeeperEntriesInOrder) {
    TranspositionTable table;
    std::mt19937_64 rng(3);
    std::vector<std::pair<std::uint64_t, TTEntry>> entries;
    for (std::uint64_t key = 1; key <= 200000; ++key) {
        MoveList moves;
        for (int k = static_cast<int>(rng() % 5); k > 0; --k)
            moves.push_back({static_cast<std::int32_t>(rng() % 10) - 1, static_cast<std::int32_t>(rng() % 8)});
        const TTEntry e{static_cast<double>(key), 'E', static_cast<std::int32_t>(rng() % 12) - 3, moves};
        table.put(key * 0x9e3779b97f4a7c15ULL, e);
        entries.emplace_back(key * 0x9e3779b97f4a7c15ULL, e);
    }
    for (const std::int32_t min_depth : {-100, 0, 5, 8, 9, 100}) {
        std::vector<std::pair<std::uint64_t, TTEntry>> kept;
        for (const auto& ke : entries)
            if (ke.second.depth >= min_depth) kept.push_back(ke);
        EXPECT_EQ(table.remove_below(min_depth), entries.size() - kept.size());
        ASSERT_EQ(table.size(), kept.size());
        std::size_t i = 0;
        table.for_each([&](std::uint64_t k, const TTEntryView& e) {
            ASSERT_EQ(k, kept[i].first);
            ASSERT_EQ(MoveList(e.moves.begin(), e.moves.end()), kept[i].second.moves);
            ++i;
        });
        for (const auto& [k, e] : entries) {
            const auto b = table.probe(k);
            ASSERT_EQ(b.has_value(), e.depth >= min_depth);
            if (b) {
                ASSERT_EQ(table.moves(k), e.moves);
            }
        }
        entries = std::move(kept);
    }
    // What pruning gave back is taken again as the table grows.
    for (std::uint64_t key = 1; key <= 100000; ++key) table.put(key, {1.0, 'L', 2, {{9, 9}}});
    EXPECT_EQ(table.size(), 100000u);
    EXPECT_EQ(table.moves(77), (MoveList{{9, 9}}));
}

// The merge rule: a deeper entry replaces, a tie or a shallower one does not.
TEST(TranspositionTable, PutIfDeeperKeepsTheDeeperEntry) {
    TranspositionTable table;
    table.put(1, {1.0, 'E', 4, {{2, 3}}});
    EXPECT_FALSE(table.put_if_deeper(1, 2.0, 'L', 4, {}));
    EXPECT_FALSE(table.put_if_deeper(1, 2.0, 'L', 3, {}));
    EXPECT_EQ(table.probe(1)->value, 1.0);
    EXPECT_TRUE(table.put_if_deeper(1, 3.0, 'U', 5, {}));
    EXPECT_EQ(table.probe(1)->value, 3.0);
    EXPECT_TRUE(table.moves(1).empty());
    EXPECT_TRUE(table.put_if_deeper(2, 4.0, 'E', -7, {}));
    EXPECT_EQ(table.size(), 2u);
}

// The mark: entries stored since, or replaced by deeper ones, count as
// changed; shallower or equal replacements and untouched entries do not.
TEST(TranspositionTable, ChangedSinceMarkIsWhatAMergeWouldTake) {
    TranspositionTable table;
    for (std::uint64_t key = 1; key <= 4; ++key) table.put(key, {1.0, 'E', 5, {}});
    table.mark();
    table.put(1, {2.0, 'L', 6, {}});  // deeper
    table.put(2, {2.0, 'U', 5, {}});  // as deep
    table.put(3, {2.0, 'E', 2, {}});  // shallower
    table.put(9, {2.0, 'E', 1, {}});  // new
    std::vector<std::uint64_t> changed;
    table.for_each_where([&](std::size_t i) { return table.changed_since_mark(i); },
                         [&](std::uint64_t key, const TTEntryView&) { changed.push_back(key); });
    EXPECT_EQ(changed, (std::vector<std::uint64_t>{1, 9}));
    table.remove_below(0);  // numbers may move: the mark goes, and all counts as changed
    EXPECT_TRUE(table.changed_since_mark(0));
}

}  // namespace
}  // namespace flipwise
