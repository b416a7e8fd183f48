// The table against a plain map: inserts, overwrites (inline and spilled
// move lists both ways), growth and clearing.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/tt.h"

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

}  // namespace
}  // namespace flipwise
