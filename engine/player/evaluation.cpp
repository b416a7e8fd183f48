/*
 * Scores a position for the side to move as a sum of weighted features and edge values, all taken
 * from the weights of its game stage. features_of gathers the counts and the four edge
 * configurations, and evaluate multiplies the first and looks up the second. The class numbering,
 * built at compile time, ties an edge to its mirror image: Weights uses it to unpack a flat list
 * into one value per configuration.
 */
#include "engine/player/evaluation.h"

#include <cmath>
#include <stdexcept>

#include "engine/core/features.h"
#include "engine/core/squares.h"
#include "engine/player/weights.h"

namespace flipwise::player {

namespace {

// Counting upwards, a configuration larger than its reversal finds that one already numbered.
// Configuration 1 reverses to 2187 and takes class 1; when 2187 comes up, it reads class 1 back.
constexpr std::array<int, EDGE_CONFIGS> make_classes() {
    std::array<int, EDGE_CONFIGS> cls{};
    int next = 0;
    for (int config = 0; config < EDGE_CONFIGS; ++config) {
        int reversed = 0;
        for (int i = 0, c = config; i < 8; ++i, c /= 3) reversed = reversed * 3 + c % 3;
        // The smaller of the pair is numbered first; the other shares its number.
        cls[config] = reversed < config ? cls[reversed] : next++;
    }
    return cls;
}
constexpr auto CLASSES = make_classes();
// The last configuration is all 2s, its own reversal, so it takes the last number: 81 palindromes
// and 3240 pairs make 3321.
static_assert(CLASSES[EDGE_CONFIGS - 1] == EDGE_CLASSES - 1);

// A row's bits as base-3 digits: the configuration of one colour alone.
constexpr auto TERNARY = [] {
    std::array<int, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 7; i >= 0; --i) t[b] = t[b] * 3 + ((b >> i) & 1);
    return t;
}();

// The two bytes must share no bit: each digit is then 0, 1 or 2 and nothing carries.
constexpr int edge_config(unsigned own, unsigned opp) { return TERNARY[own] + 2 * TERNARY[opp]; }

}  // namespace

int edge_class(int config) { return CLASSES.at(config); }

Weights::Weights(std::span<const float> flat) {
    if (flat.size() != FLAT_SIZE)
        throw std::invalid_argument("play weights need " + std::to_string(FLAT_SIZE) + " values, got " +
                                    std::to_string(flat.size()));
    auto at = flat.begin();
    for (int s = 0; s < STAGES; ++s) {
        for (auto& w : feature_[s]) w = *at++;
        const auto edges = at;
        // Both members of a pair get a copy, so evaluate needs no class lookup.
        for (int config = 0; config < EDGE_CONFIGS; ++config) edge_[s][config] = edges[CLASSES[config]];
        at += EDGE_CLASSES;
    }
}

const Weights& Weights::fitted() {
    static const auto weights = std::make_unique<const Weights>(std::span<const float>(PLAY_WEIGHTS));
    return *weights;
}

Features features_of(Bits own, Bits opp) {
    const Bits empty = ~(own | opp);
    const int empties = count(empty);
    const Bits own_moves = legal_moves(own, opp, empty);
    const Bits opp_moves = legal_moves(opp, own, empty);
    const Bits x_open = open_x_squares(empty);
    Features f{};
    f.stage = stage_of(empties);
    f.feature[BIAS] = 1;
    f.feature[MOBILITY] = count(own_moves) - count(opp_moves);
    f.feature[POTENTIAL] = potential_mobility(opp, empty) - potential_mobility(own, empty);
    f.feature[CORNER_MOVES] = count(own_moves & CORNERS) - count(opp_moves & CORNERS);
    f.feature[X_SQUARES] = count(own & x_open) - count(opp & x_open);
    f.feature[DISCS] = count(own) - count(opp);
    f.feature[PARITY] = (empties & 1) ? 1 : -1;
    f.edges = {edge_config(own & 0xff, opp & 0xff), edge_config(own >> 56, opp >> 56),
               edge_config(column_byte(own, 0), column_byte(opp, 0)),
               edge_config(column_byte(own, 7), column_byte(opp, 7))};
    return f;
}

float evaluate(Bits own, Bits opp, const Weights& weights) {
    const Features f = features_of(own, opp);
    float value = 0;
    for (int i = 0; i < FEATURES; ++i) value += weights.feature(f.stage, i) * static_cast<float>(f.feature[i]);
    for (const int config : f.edges) value += weights.edge(f.stage, config);
    return value;
}

}  // namespace flipwise::player
