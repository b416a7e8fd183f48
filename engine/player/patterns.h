// The player's pattern evaluation: a position's value is the sum of learned
// weights looked up by the configuration of groups of squares (rows, columns,
// diagonals, edges, corner blocks, each in all its symmetric placements), plus
// a few counted features, one weight set per game stage.
//
// The layout (which squares each placement reads, which features count) comes
// with the weights (weights_file.h), written by tools/train_eval, which reads
// positions exactly as this does: a configuration is a base-3 number, the
// placement's first square the most significant digit, each digit 0 empty,
// 1 the side to move's disc, 2 the opponent's.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/bitboard.h"

namespace flipwise::player {

inline constexpr int MAX_PATTERN_SIZE = 10;

// The counted features, each the side to move's count minus the opponent's.
// The numbers are those of the weights file.
enum class PatternFeature : std::uint8_t {
    BIAS = 0,          // 1: what moving next is worth
    MOBILITY = 1,      // legal moves
    POTENTIAL = 2,     // empty squares next to the other side's discs
    PARITY = 3,        // 1 if the side to move would play the last square, else -1
    CORNER_MOVES = 4,  // legal moves onto a corner
    DISCS = 5,         // discs
};
inline constexpr int FEATURE_KINDS = 6;

struct Pattern {
    int size;                                          // squares, at most MAX_PATTERN_SIZE
    std::vector<std::vector<std::uint8_t>> placements;  // the squares each reads, in digit order
};

class PatternWeights {
public:
    // `weights` holds, per stage, one weight per feature then each pattern's
    // 3^size configurations, in 1/`scale` discs. Throws std::invalid_argument
    // when the parts do not fit together.
    PatternWeights(int stage_width, int scale, std::vector<PatternFeature> features, std::vector<Pattern> patterns,
                   std::vector<std::int16_t> weights);

    int stages() const { return stages_; }
    int stage_width() const { return stage_width_; }
    int scale() const { return scale_; }
    int stage_of(int empties) const { return std::min(empties, 60) / stage_width_; }

    // The position's value for `own` to move, in 1/scale() discs.
    std::int32_t evaluate_units(Bits own, Bits opp) const;
    // The same in discs.
    float evaluate(Bits own, Bits opp) const {
        return static_cast<float>(evaluate_units(own, opp)) / static_cast<float>(scale_);
    }

private:
    // The placements of one pattern: `size` squares each, read one after another.
    struct Group {
        int size;
        int table;  // where the pattern's table starts in a stage's weights
        std::vector<std::uint8_t> squares;
    };
    template <int N>
    std::int32_t sum_group(const Group& g, const std::int16_t* w, const std::uint8_t* digit) const;

    int stage_width_;
    int scale_;
    int stages_;
    std::vector<PatternFeature> features_;
    std::vector<Group> groups_;
    std::size_t stage_size_;
    std::vector<std::int16_t> weights_;
};

}  // namespace flipwise::player
