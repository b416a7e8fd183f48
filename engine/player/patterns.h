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
#include <optional>
#include <vector>

#include "engine/core/bitboard.h"
#include "engine/core/kernel.h"
#include "engine/player/network.h"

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
// Features a layout counts at most (a feature may be counted twice).
inline constexpr int MAX_FEATURES = 16;

// Eight placements' configurations, one a lane: what a move changes in every
// placement at once (a configuration is below 3^10, within 16 bits).
using IndexChunk = std::uint16_t __attribute__((vector_size(16)));
inline constexpr int CHUNK_LANES = 8;

struct Pattern {
    int size;                                          // squares, at most MAX_PATTERN_SIZE
    std::vector<std::vector<std::uint8_t>> placements;  // the squares each reads, in digit order
};

class PatternWeights {
public:
    // `weights` holds, per stage, one weight per feature then each pattern's
    // 3^size configurations, in 1/`scale` discs; `networks`, none or one per
    // stage, what a stage's network adds (network.h). Throws
    // std::invalid_argument when the parts do not fit together.
    PatternWeights(int stage_width, int scale, std::vector<PatternFeature> features, std::vector<Pattern> patterns,
                   std::vector<std::int16_t> weights, std::vector<std::optional<PatternNetwork::Parts>> networks = {});

    int stages() const { return stages_; }
    int stage_width() const { return stage_width_; }
    int scale() const { return scale_; }
    int stage_of(int empties) const { return std::min(empties, 60) / stage_width_; }

    // The position's value for `own` to move, in 1/scale() discs.
    std::int32_t evaluate_units(Bits own, Bits opp) const;
    // The value without the stage's network, its linear part alone: a
    // fraction of the cost, and near as good for ordering moves.
    std::int32_t linear_units(Bits own, Bits opp) const;
    // The same in discs.
    float evaluate(Bits own, Bits opp) const {
        return static_cast<float>(evaluate_units(own, opp)) / static_cast<float>(scale_);
    }

    // Evaluate by the code compiled for `kernel` rather than for the best the
    // processor has (all give the same values); std::invalid_argument unless
    // the processor has it.
    void use_kernel(SearchKernel kernel);

    // A search follows a line of play by every placement's configuration
    // (pattern_state.h), `index_size()` of them: `index_lanes()` from the
    // side to move's view, then as many from the other side's (digits 1 and
    // 2 swapped), so that a move updates both and the child's views are the
    // parent's exchanged. (Lanes beyond the placements stay 0.)
    int index_lanes() const { return chunks_ * CHUNK_LANES; }
    int index_size() const { return 2 * index_lanes(); }
    // Both views of the position, computed from the discs.
    void indices(Bits own, Bits opp, std::uint16_t* out) const;
    // `to` = the views after `from`'s side to move plays `sq`, turning `flips`.
    void play(const std::uint16_t* from, int sq, Bits flips, std::uint16_t* to) const;
    // The value of `own` to move against `opp`, whose views are `index`.
    std::int32_t evaluate_units(Bits own, Bits opp, const std::uint16_t* index) const {
        return evaluate_(*this, own, opp, index);
    }
    // Its linear part alone.
    std::int32_t linear_units(Bits own, Bits opp, const std::uint16_t* index) const {
        return linear_(*this, own, opp, index);
    }

    // A line of play keeps the first layer's sums of the stages' networks
    // too (network.h), so that a move costs the rows of the placements it
    // changes: `sums_width()` values for each (0 when no stage has a network,
    // or the placements are too many for sums of 16 bits).
    int sums_width() const { return sums_width_; }
    const PatternNetwork* network(int stage) const {
        const auto& n = networks_[static_cast<std::size_t>(stage)];
        return n ? &*n : nullptr;
    }
    // `sums` = `stage`'s network's sums for the view `index`.
    void sum(int stage, const std::uint16_t* index, std::int16_t* sums) const;
    // `to` = `stage`'s sums for the view `to_index` from those of the view
    // `from_index`, `from`: the rows of the placements whose configuration differs.
    void change(int stage, const std::uint16_t* from_index, const std::int16_t* from, const std::uint16_t* to_index,
                std::int16_t* to) const;
    // The value as evaluate_units gives it, `sums` the position's stage's sums.
    std::int32_t evaluate_units(Bits own, Bits opp, const std::uint16_t* index, const std::int16_t* sums) const {
        return from_sums_(*this, own, opp, index, sums);
    }

private:
    // The evaluation compiled for each instruction set (patterns.cpp).
    friend struct PatternKernel;
    // `own`'s view only: digit 1 `own`'s discs, 2 `opp`'s.
    void view(Bits own, Bits opp, std::uint16_t* out) const;

    int stage_width_;
    int scale_;
    int stages_;
    std::vector<PatternFeature> features_;
    // Per placement, where its table starts in a stage's weights.
    std::vector<std::int32_t> tables_;
    int chunks_;
    // Per square, its digit's power of 3 in each placement that reads it.
    std::vector<IndexChunk> powers_;
    std::size_t stage_size_;
    std::vector<std::int16_t> weights_;
    // Per stage, its network if it has one; per placement, its pattern's
    // first configuration among all the patterns' (a network's row).
    std::vector<std::optional<PatternNetwork>> networks_;
    std::vector<std::int32_t> rows_;
    // The best the processor has.
    using Kernel = std::int32_t (*)(const PatternWeights&, Bits, Bits, const std::uint16_t*);
    Kernel evaluate_;
    Kernel linear_;  // without the networks
    using SumsKernel = std::int32_t (*)(const PatternWeights&, Bits, Bits, const std::uint16_t*, const std::int16_t*);
    SumsKernel from_sums_;
    bool avx2_ = false;  // the networks' sums by AVX2
    int sums_width_ = 0;
    // `kernel`'s value of the position, its views taken from the discs.
    std::int32_t fresh(Kernel kernel, Bits own, Bits opp) const;
};

}  // namespace flipwise::player
