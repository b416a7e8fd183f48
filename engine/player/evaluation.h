// The player's evaluation: a stronger judge of midgame positions than the
// engine's own (which the engine's search, its table and its data file are
// tied to, and which stays as it is).
//
// From the side to move's view, in discs (about the final disc difference
// that the position is worth), per game stage: a linear sum of a few
// features and of a learned value for each edge's configuration of discs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/core/bitboard.h"

namespace flipwise::player {

// Stages by empty squares, STAGE_WIDTH empties each: stage 0 holds 0..3 empties.
inline constexpr int STAGE_WIDTH = 4;
inline constexpr int STAGES = 16;
inline constexpr int stage_of(int empties) { return (empties < 60 ? empties : 60) / STAGE_WIDTH; }

// The linear features, each the side to move's count minus the opponent's.
enum Feature : int {
    BIAS,          // 1: what moving next is worth
    MOBILITY,      // legal moves
    POTENTIAL,     // empty squares next to the other side's discs (room to move later)
    CORNER_MOVES,  // legal moves onto a corner
    X_SQUARES,     // discs on the diagonal neighbour of an empty corner
    DISCS,         // discs
    PARITY,        // 1 if the side to move would play the last square, else -1
    FEATURES
};

// An edge's eight squares read from one corner, 3^8 configurations
// (digit 0 empty, 1 the side to move, 2 the opponent). An edge read from its
// other corner is worth the same: the weights keep one value per pair.
inline constexpr int EDGE_CONFIGS = 6561;
inline constexpr int EDGE_CLASSES = 3321;  // configurations up to reversal
int edge_class(int config);

struct StageWeights {
    std::array<float, FEATURES> feature{};
    std::array<float, EDGE_CLASSES> edge{};
};

// The weights of every stage; flat in the order stage, features, edge classes.
class Weights {
public:
    static constexpr std::size_t FLAT_SIZE = std::size_t{STAGES} * (FEATURES + EDGE_CLASSES);
    // std::invalid_argument unless `flat` has FLAT_SIZE values.
    explicit Weights(std::span<const float> flat);
    // The weights this build was fitted with (weights.h).
    static const Weights& fitted();

    float feature(int stage, int f) const { return feature_[stage][f]; }
    float edge(int stage, int config) const { return edge_[stage][config]; }

private:
    std::array<std::array<float, FEATURES>, STAGES> feature_{};
    std::array<std::array<float, EDGE_CONFIGS>, STAGES> edge_{};  // by configuration
};

// What the evaluation sees of a position (for fitting the weights).
struct Features {
    int stage;
    std::array<int, FEATURES> feature;
    std::array<int, 4> edges;  // configurations of the four edges
};
Features features_of(Bits own, Bits opp);

// The position's value for `own` to move, in discs.
float evaluate(Bits own, Bits opp, const Weights& weights);

}  // namespace flipwise::player
