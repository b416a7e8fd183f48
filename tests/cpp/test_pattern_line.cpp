// The pattern evaluation along a line of play: configurations updated move by
// move (and pass by pass) give what reading every square afresh gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

#include "engine/core/bitboard.h"
#include "engine/core/kernel.h"
#include "engine/player/pattern_state.h"
#include "engine/player/patterns.h"
#include "engine/player/weights_file.h"

namespace flipwise::player {
namespace {

constexpr Bits START_OWN = 0x0000000810000000ULL;  // black to move: d5, e4
constexpr Bits START_OPP = 0x0000001008000000ULL;  // white: d4, e5

int power_of_3(int n) { return n ? 3 * power_of_3(n - 1) : 1; }

std::uint8_t image(int sq, int sym) {
    int r = sq / 8, c = sq % 8;
    if (sym & 1) c = 7 - c;
    if (sym & 2) r = 7 - r;
    if (sym & 4) std::swap(r, c);
    return static_cast<std::uint8_t>(r * 8 + c);
}

// A pattern in its eight symmetric images, squares in the order given.
Pattern symmetric(std::vector<std::uint8_t> squares) {
    Pattern p{static_cast<int>(squares.size()), {}};
    for (int sym = 0; sym < 8; ++sym) {
        std::vector<std::uint8_t> placed;
        for (const std::uint8_t sq : squares) placed.push_back(image(sq, sym));
        p.placements.push_back(placed);
    }
    return p;
}

// The kinds of pattern a trained file holds, and odd ones: a square alone,
// ten squares scattered, placements that share squares, more placements
// than fill a chunk.
std::vector<Pattern> test_patterns(std::mt19937_64& rng) {
    std::vector<Pattern> patterns = {
        symmetric({8, 9, 10, 11, 12, 13, 14, 15}),         // the second line
        symmetric({7, 14, 21, 28, 35, 42, 49, 56}),        // a long diagonal
        symmetric({0, 1, 2, 3, 4, 5, 6, 7, 9, 14}),        // an edge with its X-squares
        symmetric({0, 1, 2, 3, 4, 8, 9, 10, 11, 12}),      // a 2x5 corner block
        symmetric({0, 1, 2, 8, 9, 10, 16, 17, 18}),        // a 3x3 corner block
        Pattern{1, {{27}, {0}, {63}}},
    };
    for (const int size : {10, 3}) {
        std::array<std::uint8_t, 64> squares;
        for (int i = 0; i < 64; ++i) squares[i] = static_cast<std::uint8_t>(i);
        std::shuffle(squares.begin(), squares.end(), rng);
        patterns.push_back(Pattern{size, {std::vector<std::uint8_t>(squares.begin(), squares.begin() + size)}});
    }
    return patterns;
}

// The test layout with random weights, kept to read them square by square.
struct RandomWeights {
    std::vector<Pattern> patterns;
    std::size_t per_stage;  // the bias, then each pattern's table
    std::vector<std::int16_t> w;
    PatternWeights weights;

    // Only the bias beside the patterns: the patterns alone decide the value.
    // `copies` of the test patterns, each with its own weights.
    static RandomWeights make(std::mt19937_64& rng, int copies) {
        std::vector<Pattern> patterns;
        for (int i = 0; i < copies; ++i) {
            const std::vector<Pattern> more = test_patterns(rng);
            patterns.insert(patterns.end(), more.begin(), more.end());
        }
        std::size_t per_stage = 1;
        for (const Pattern& p : patterns) per_stage += static_cast<std::size_t>(power_of_3(p.size));
        std::uniform_int_distribution<int> weight(-3000, 3000);
        std::vector<std::int16_t> w(per_stage * (60 / WIDTH + 1));
        for (auto& x : w) x = static_cast<std::int16_t>(weight(rng));
        PatternWeights weights(WIDTH, 100, {PatternFeature::BIAS}, patterns, w);
        return {std::move(patterns), per_stage, std::move(w), std::move(weights)};
    }

    std::int64_t read_square_by_square(Bits own, Bits opp) const {
        const std::int16_t* stage = w.data() + weights.stage_of(count(~(own | opp))) * per_stage;
        std::int64_t sum = stage[0];
        std::size_t table = 1;
        for (const Pattern& p : patterns) {
            for (const auto& squares : p.placements) {
                int config = 0;
                for (const std::uint8_t sq : squares)
                    config = config * 3 + ((own >> sq) & 1 ? 1 : (opp >> sq) & 1 ? 2 : 0);
                sum += stage[table + config];
            }
            table += static_cast<std::size_t>(power_of_3(p.size));
        }
        return sum;
    }

    static constexpr int WIDTH = 4;
};

// Plays random games from the start (passes included), calling `check(ply,
// own, opp)` at every position with `line` holding it at `ply`; the passes seen.
template <class Check>
int random_games(PatternLine& line, std::mt19937_64& rng, int games, Check check) {
    int passes = 0;
    for (int g = 0; g < games; ++g) {
        Bits own = START_OWN, opp = START_OPP;
        int ply = 0;
        line.start(0, own, opp);
        check(ply, own, opp);
        for (;;) {
            Bits moves = legal_moves(own, opp, ~(own | opp));
            if (!moves) {
                if (!legal_moves(opp, own, ~(own | opp))) break;
                line.pass(ply);
                ++passes;
            } else {
                for (int skip = static_cast<int>(rng() % count(moves)); skip > 0; --skip) moves &= moves - 1;
                const int sq = std::countr_zero(moves);
                const Bits flips = flips_of(sq, own, opp);
                line.play(ply, sq, flips);
                own |= flips | square_bit(sq);
                opp &= ~flips;
            }
            std::swap(own, opp);
            ++ply;
            check(ply, own, opp);
        }
    }
    return passes;
}

// A layout of the usual size, and one of several hundred placements (more
// than a fresh reading keeps on the stack).
class PatternLineOfLayouts : public ::testing::TestWithParam<int> {};

TEST_P(PatternLineOfLayouts, UpdatedMoveByMoveItReadsAsEverySquareRead) {
    std::mt19937_64 rng(21);
    const RandomWeights random = RandomWeights::make(rng, GetParam());
    const int games = 200 / GetParam();
    for (const SearchKernel kernel : {SearchKernel::GENERIC, SearchKernel::POPCNT, SearchKernel::AVX2}) {
        if (!kernel_supported(kernel)) continue;
        PatternWeights weights = random.weights;
        weights.use_kernel(kernel);
        PatternLine line(weights, 2 * 60 + 2);
        int positions = 0;
        const int passes = random_games(line, rng, games, [&](int ply, Bits own, Bits opp) {
            const std::int64_t want = random.read_square_by_square(own, opp);
            ASSERT_EQ(line.evaluate_units(ply, own, opp), want) << "ply " << ply;
            ASSERT_EQ(weights.evaluate_units(own, opp), want) << "ply " << ply;
            ASSERT_EQ(weights.linear_units(own, opp), want) << "ply " << ply;
            ASSERT_EQ(line.linear_units(ply, own, opp), want) << "ply " << ply;
            ++positions;
        });
        if (GetParam() == 1) {
            EXPECT_GT(passes, 0);  // the games went through passes
        }
        EXPECT_GT(positions, games * 55);
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, PatternLineOfLayouts, ::testing::Values(1, 4));

// A random network of `width` rows and 4 hidden units over `configs` configurations.
PatternNetwork::Parts random_network(std::mt19937_64& rng, std::size_t configs, int width) {
    std::uniform_int_distribution<int> small(-100, 100);
    const auto fill = [&](auto& v, std::size_t n) {
        v.resize(n);
        for (auto& x : v) x = static_cast<std::remove_reference_t<decltype(x)>>(small(rng));
    };
    PatternNetwork::Parts p;
    p.width = width;
    p.hidden = 4;
    std::vector<std::int8_t> rows;
    fill(rows, configs * static_cast<std::size_t>(width));
    p.rows = NetworkRows(std::move(rows));
    fill(p.b1, static_cast<std::size_t>(width));
    fill(p.w2, static_cast<std::size_t>(4 * width));
    fill(p.w2f, 4);
    fill(p.b2, 4);
    fill(p.w3, 4);
    p.b3 = small(rng);
    return p;
}

// With a network on every stage: the linear part alone is still the sum of
// the placements' weights, and the network moves most values away from it.
TEST(PatternLine, TheLinearPartLeavesOutTheNetworks) {
    std::mt19937_64 rng(22);
    const RandomWeights random = RandomWeights::make(rng, 1);
    std::vector<std::optional<PatternNetwork::Parts>> networks;
    for (int s = 0; s < random.weights.stages(); ++s) networks.push_back(random_network(rng, random.per_stage - 1, 8));
    for (const SearchKernel kernel : {SearchKernel::GENERIC, SearchKernel::POPCNT, SearchKernel::AVX2}) {
        if (!kernel_supported(kernel)) continue;
        PatternWeights weights(RandomWeights::WIDTH, 100, {PatternFeature::BIAS}, random.patterns, random.w, networks);
        weights.use_kernel(kernel);
        PatternLine line(weights, 2 * 60 + 2);
        int positions = 0, moved = 0;
        random_games(line, rng, 50, [&](int ply, Bits own, Bits opp) {
            const std::int64_t linear = random.read_square_by_square(own, opp);
            ASSERT_EQ(weights.linear_units(own, opp), linear) << "ply " << ply;
            ASSERT_EQ(line.linear_units(ply, own, opp), linear) << "ply " << ply;
            ASSERT_EQ(line.evaluate_units(ply, own, opp), weights.evaluate_units(own, opp)) << "ply " << ply;
            moved += weights.evaluate_units(own, opp) != linear;
            ++positions;
        });
        EXPECT_GT(moved, positions / 2);
    }
}

// From ply `ply`, holding `own` to move against `opp`: a few moves (or a
// pass) at random, `depth` plies down, as a search tries them; `check(ply,
// own, opp)` at some of the positions, before and after those below them.
template <class Check>
void random_tree(PatternLine& line, std::mt19937_64& rng, int ply, Bits own, Bits opp, int depth, Check& check) {
    if (rng() % 2) check(ply, own, opp);
    const Bits moves = legal_moves(own, opp, ~(own | opp));
    if (depth > 0 && !moves && legal_moves(opp, own, ~(own | opp))) {
        line.pass(ply);
        random_tree(line, rng, ply + 1, opp, own, depth - 1, check);
    }
    for (int tries = moves ? 1 + static_cast<int>(rng() % 3) : 0; depth > 0 && tries > 0; --tries) {
        Bits pick = moves;
        for (int skip = static_cast<int>(rng() % count(moves)); skip > 0; --skip) pick &= pick - 1;
        const int sq = std::countr_zero(pick);
        const Bits flips = flips_of(sq, own, opp);
        line.play(ply, sq, flips);
        random_tree(line, rng, ply + 1, opp & ~flips, own | flips | square_bit(sq), depth - 1, check);
    }
    if (rng() % 2) check(ply, own, opp);
}

// The networks' sums a line carries from ply to ply (each from its parent's
// or its grandparent's, through passes, across stages, some of which have no
// network, and networks of several widths, one that AVX2 does not take):
// along the branches of a search, the value is the fresh reading's.
TEST(PatternLine, TheNetworksSumsCarriedAlongASearchsLinesGiveTheFreshValue) {
    std::mt19937_64 rng(23);
    for (const int copies : {1, 4}) {
        const RandomWeights random = RandomWeights::make(rng, copies);
        std::vector<std::optional<PatternNetwork::Parts>> networks;
        for (int s = 0; s < random.weights.stages(); ++s) {
            if (s % 3 == 2) {
                networks.emplace_back();
            } else {
                networks.push_back(random_network(rng, random.per_stage - 1, std::array{8, 16, 32, 128}[s % 4]));
            }
        }
        for (const SearchKernel kernel : {SearchKernel::GENERIC, SearchKernel::POPCNT, SearchKernel::AVX2}) {
            if (!kernel_supported(kernel)) continue;
            PatternWeights weights(RandomWeights::WIDTH, 100, {PatternFeature::BIAS}, random.patterns, random.w,
                                   networks);
            weights.use_kernel(kernel);
            ASSERT_EQ(weights.sums_width(), 128);
            PatternLine line(weights, 2 * 60 + 8);
            int checked = 0;
            auto check = [&](int ply, Bits own, Bits opp) {
                ASSERT_EQ(line.evaluate_units(ply, own, opp), weights.evaluate_units(own, opp)) << "ply " << ply;
                ++checked;
            };
            random_games(line, rng, 20 / copies, [&](int ply, Bits own, Bits opp) {
                random_tree(line, rng, ply, own, opp, 4, check);
            });
            EXPECT_GT(checked, 2000 / copies);
        }
    }
}

// Networks at the edges of their bounds (rows and hidden weights over their
// whole range: most hidden units cut at 0 or CAP) and within them, of the
// shapes AVX2 vectorises and one it does not: every instruction set gives
// the same values.
TEST(PatternLine, EveryKernelComputesANetworkAlike) {
    std::mt19937_64 rng(31);
    const RandomWeights random = RandomWeights::make(rng, 1);
    const auto uniform = [&](auto& v, std::size_t n, std::int64_t lo, std::int64_t hi) {
        std::uniform_int_distribution<std::int64_t> d(lo, hi);
        v.resize(n);
        for (auto& x : v) x = static_cast<std::remove_reference_t<decltype(x)>>(d(rng));
    };
    for (const auto& [width, hidden] :
         {std::pair{16, 8}, {16, 16}, {32, 16}, {32, 24}, {48, 8}, {64, 16}, {128, 32}, {112, 8}, {144, 8}, {384, 64}, {512, 8}, {8, 4}}) {
        std::vector<std::optional<PatternNetwork::Parts>> networks;
        for (int s = 0; s < random.weights.stages(); ++s) {
            // Every other stage: the stages between take the linear part alone.
            if (s % 2 == 0) {
                networks.emplace_back();
                continue;
            }
            PatternNetwork::Parts p;
            p.width = width;
            p.hidden = hidden;
            const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(hidden);
            const bool extreme = s % 4 == 1;
            // At the extreme, as far as 16 bits and a unit's summed weights allow.
            const std::int64_t w2 = extreme ? std::min(32767, PatternNetwork::MAX_UNIT_WEIGHT / width - 1) : 300;
            const std::int64_t bias = extreme ? PatternNetwork::MAX_BIAS : 1 << 18;
            std::vector<std::int8_t> rows;
            uniform(rows, (random.per_stage - 1) * w, -128, 127);
            p.rows = NetworkRows(std::move(rows));
            uniform(p.b1, w, -1500, 1500);
            uniform(p.w2, h * w, -w2 - 1, w2);
            if (width == 384) {
                // As a mean of networks of 64, 64, 128 and 128 values holds
                // them: each one's 16 units weigh its own values alone, and
                // here the second one's last eight weigh none.
                constexpr std::size_t begins[] = {0, 64, 128, 256, 384};
                for (std::size_t k = 0; k < h; ++k)
                    for (std::size_t j = 0; j < w; ++j)
                        if (j < begins[k / 16] || j >= begins[k / 16 + 1] || (k >= 24 && k < 32)) p.w2[k * w + j] = 0;
            }
            uniform(p.w2f, h, -PatternNetwork::MAX_FEATURE_WEIGHT, PatternNetwork::MAX_FEATURE_WEIGHT);
            uniform(p.b2, h, -bias, bias);
            const std::int64_t w3 = std::min(32767, PatternNetwork::MAX_OUTPUT_WEIGHT / hidden - 1);
            uniform(p.w3, h, -w3 - 1, w3);
            std::vector<std::int32_t> b3;
            uniform(b3, 1, -bias, bias);
            p.b3 = b3[0];
            networks.push_back(std::move(p));
        }
        PatternWeights weights(RandomWeights::WIDTH, 100, {PatternFeature::BIAS}, random.patterns, random.w, networks);
        std::vector<std::int32_t> first;
        for (const SearchKernel kernel : {SearchKernel::GENERIC, SearchKernel::POPCNT, SearchKernel::AVX2}) {
            if (!kernel_supported(kernel)) continue;
            weights.use_kernel(kernel);
            std::mt19937_64 games(9);
            PatternLine line(weights, 2 * 60 + 2);
            std::vector<std::int32_t> values, added;
            random_games(line, games, 40, [&](int, Bits own, Bits opp) {
                values.push_back(weights.evaluate_units(own, opp));
                added.push_back(values.back() - weights.linear_units(own, opp));
            });
            if (first.empty()) {
                first = values;
                // What the networks add spreads: their hidden units are not all cut to one end.
                std::sort(added.begin(), added.end());
                EXPECT_GT(std::unique(added.begin(), added.end()) - added.begin(), 100) << width << "x" << hidden;
            } else {
                EXPECT_EQ(values, first) << width << "x" << hidden << ", kernel " << static_cast<int>(kernel);
            }
        }
    }
}

// The shipped weights (networks and all): along a line and afresh, by every
// instruction set, the same value.
TEST(PatternLine, TheShippedWeightsAgreeWithAFreshReadingOnEveryKernel) {
    std::ifstream in(FLIPWISE_PLAYER_WEIGHTS, std::ios::binary);
    ASSERT_TRUE(in) << FLIPWISE_PLAYER_WEIGHTS;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    PatternWeights weights = read_weights(bytes);
    std::vector<std::int32_t> first;
    for (const SearchKernel kernel : {SearchKernel::GENERIC, SearchKernel::POPCNT, SearchKernel::AVX2}) {
        if (!kernel_supported(kernel)) continue;
        weights.use_kernel(kernel);
        std::mt19937_64 rng(8);
        PatternLine line(weights, 2 * 60 + 2);
        std::vector<std::int32_t> values;
        random_games(line, rng, 100, [&](int ply, Bits own, Bits opp) {
            ASSERT_EQ(line.evaluate_units(ply, own, opp), weights.evaluate_units(own, opp)) << "ply " << ply;
            values.push_back(line.evaluate_units(ply, own, opp));
        });
        if (first.empty()) first = values;
        EXPECT_EQ(values, first) << "kernel " << static_cast<int>(kernel);
    }
}

}  // namespace
}  // namespace flipwise::player
