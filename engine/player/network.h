// A small network over the placements' configurations, added to a stage's
// linear value: the linear weights judge each configuration alone, and the
// network how they combine (tools/train_eval/network.py fits it and computes
// the same integers).
//
// acc = b1 + the sum of every placement's row (its configuration's `width`
// values, 8 bits each: a row is read per placement, and a stage's rows in 16
// bits, 5 MB, would not stay in the cache); a = clamp(acc, 0, CAP);
// h = clamp((b2 + w2 a + w2f features) >> SHIFT, 0, CAP) (`hidden` values);
// the value is (b3 + w3 h) >> SHIFT in the weights' units. Integer
// throughout, so that every instruction set and the training tool agree to
// the unit; in 32 bits, which the bounds below keep from overflowing (the
// file's reader refuses a network beyond them).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/bitboard.h"

namespace flipwise::player {

// A network's rows: bytes of its own, or a mapped weights file's, read in
// place (so processes on one machine share them) and kept while referred to.
class NetworkRows {
public:
    NetworkRows() = default;
    explicit NetworkRows(std::vector<std::int8_t> own) {
        auto held = std::make_shared<const std::vector<std::int8_t>>(std::move(own));
        bytes_ = *held;
        keep_ = std::move(held);
    }
    NetworkRows(std::span<const std::int8_t> bytes, std::shared_ptr<const void> keep)
        : bytes_(bytes), keep_(std::move(keep)) {}

    const std::int8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::span<const std::int8_t> bytes_;
    std::shared_ptr<const void> keep_;
};

class PatternNetwork {
public:
    static constexpr int ACC = 256;  // an activation of 1
    static constexpr int SHIFT = 8;
    static constexpr std::int32_t CAP = 4 * ACC;
    static constexpr int MAX_WIDTH = 512;
    static constexpr int MAX_HIDDEN = 64;
    // |b2| and |b3| at most 2^28, |w2f| 2^18 (a feature counts at most 64),
    // a hidden unit's |w2| summed at most 2^20 (as 32 weights of 16 bits are):
    // its sum stays within 2^20 * CAP + 2^28 + MAX_FEATURES * 64 * 2^18 < 2^31;
    // and |w3| summed at most 2^20 too, so the value's within 2^20 * CAP + 2^28.
    static constexpr std::int32_t MAX_BIAS = 1 << 28;
    static constexpr std::int32_t MAX_FEATURE_WEIGHT = 1 << 18;
    static constexpr std::int32_t MAX_UNIT_WEIGHT = 1 << 20;
    static constexpr std::int32_t MAX_OUTPUT_WEIGHT = 1 << 20;

    struct Parts {
        int width = 0;
        int hidden = 0;
        NetworkRows rows;                // `width` values each
        // Per configuration (each pattern's 3^size in turn), its row in
        // `rows`, where configurations of the same values share one; none:
        // a row each, in turn.
        std::vector<std::uint32_t> row_of;
        std::vector<std::int16_t> b1;    // width
        std::vector<std::int16_t> w2;    // hidden x width
        std::vector<std::int32_t> w2f;   // hidden x features
        std::vector<std::int32_t> b2;    // hidden
        std::vector<std::int16_t> w3;    // hidden
        std::int32_t b3 = 0;
    };

    // std::invalid_argument unless the parts' sizes fit `configs`
    // configurations and `features` features (at most MAX_FEATURES), and
    // their values the bounds above.
    PatternNetwork(Parts parts, std::size_t configs, std::size_t features);

    // `rows[p]`: placement p's first configuration (its pattern's), `index[p]`
    // its configuration; `features` the features' counts. Inline, so that
    // each instruction set's evaluation (patterns.cpp) compiles it its own way.
    FLIPWISE_INLINE std::int32_t evaluate(const std::int32_t* rows, const std::uint16_t* index, int placements,
                                          const std::int32_t* features) const {
        // The shipped shapes at a fixed size: the loops unroll into whole vectors.
        if (p_.width == 384 && p_.hidden == 64) return evaluate_as<384, 64>(rows, index, placements, features);
        if (p_.width == 128 && p_.hidden == 32) return evaluate_as<128, 32>(rows, index, placements, features);
        if (p_.width == 64 && p_.hidden == 16) return evaluate_as<64, 16>(rows, index, placements, features);
        if (p_.width == 32 && p_.hidden == 16) return evaluate_as<32, 16>(rows, index, placements, features);
        if (p_.width == 16 && p_.hidden == 16) return evaluate_as<16, 16>(rows, index, placements, features);
        return evaluate_as<0, 0>(rows, index, placements, features);
    }

    // The same value with AVX2 (network_avx2.cpp), for processors that have
    // it. gcc leaves the rows' sum at width 32 scalar, and the hidden units'
    // sums in 32 bits; here the rows are summed in 16 bits and the hidden
    // units multiplied in pairs. Other shapes, and layouts of more than
    // MAX_VECTOR_PLACEMENTS placements, take evaluate().
    [[gnu::target("avx2")]] std::int32_t evaluate_avx2(const std::int32_t* rows, const std::uint16_t* index,
                                                        int placements, const std::int32_t* features) const;
    // So many rows of 8 bits sum within 16 bits.
    static constexpr int MAX_VECTOR_PLACEMENTS = 32767 / 128;

    // A search keeps the first layer's sums (the rows' alone, `width` values
    // of 16 bits) along its line and changes them by the configurations a
    // move changes (pattern_state.h); in 16 bits they wrap on the way and
    // come out exact, for layouts of at most MAX_VECTOR_PLACEMENTS placements.
    int width() const { return p_.width; }
    // `sums` = the placements' rows summed (`rows` and `index` as for evaluate).
    FLIPWISE_INLINE void sum(const std::int32_t* rows, const std::uint16_t* index, int placements,
                             std::int16_t* sums) const {
        std::fill(sums, sums + p_.width, std::int16_t{0});
        for (int p = 0; p < placements; ++p) {
            const std::int8_t* r = row(rows[p] + index[p]);
            for (int j = 0; j < p_.width; ++j) sums[j] = static_cast<std::int16_t>(sums[j] + r[j]);
        }
    }
    [[gnu::target("avx2")]] void sum_avx2(const std::int32_t* rows, const std::uint16_t* index, int placements,
                                          std::int16_t* sums) const;
    // `to` = `from` with the rows of `gone[0 .. n)` taken out and those of `come` put in.
    FLIPWISE_INLINE void change(const std::int16_t* from, const std::int32_t* gone, const std::int32_t* come, int n,
                                std::int16_t* to) const {
        std::copy(from, from + p_.width, to);
        for (int i = 0; i < n; ++i) {
            const std::int8_t* out = row(gone[i]);
            const std::int8_t* in = row(come[i]);
            for (int j = 0; j < p_.width; ++j) to[j] = static_cast<std::int16_t>(to[j] + in[j] - out[j]);
        }
    }
    [[gnu::target("avx2")]] void change_avx2(const std::int16_t* from, const std::int32_t* gone,
                                             const std::int32_t* come, int n, std::int16_t* to) const;
    // The value from the first layer's sums.
    FLIPWISE_INLINE std::int32_t evaluate_sums(const std::int16_t* sums, const std::int32_t* features) const {
        std::array<std::int32_t, MAX_WIDTH> wide;
        for (int j = 0; j < p_.width; ++j) wide[j] = sums[j];
        return hidden_as<0, 0>(wide.data(), features);
    }
    [[gnu::target("avx2")]] std::int32_t evaluate_sums_avx2(const std::int16_t* sums,
                                                            const std::int32_t* features) const;

private:
    FLIPWISE_INLINE const std::int8_t* row(std::int32_t config) const {
        return p_.rows.data() + static_cast<std::ptrdiff_t>(p_.row_of[static_cast<std::size_t>(config)]) * p_.width;
    }

    // W and H the width and hidden units when above 0.
    template <int W, int H>
    FLIPWISE_INLINE std::int32_t evaluate_as(const std::int32_t* rows, const std::uint16_t* index, int placements,
                                             const std::int32_t* features) const {
        const int width = W > 0 ? W : p_.width;
        std::array<std::int32_t, (W > 0 ? W : MAX_WIDTH)> acc;
        for (int j = 0; j < width; ++j) acc[j] = 0;
        for (int p = 0; p < placements; ++p) {
            const std::int8_t* r = row(rows[p] + index[p]);
            for (int j = 0; j < width; ++j) acc[j] += r[j];
        }
        return hidden_as<W, H>(acc.data(), features);
    }

    // From the rows' sums `acc`, b1 not yet added.
    template <int W, int H>
    FLIPWISE_INLINE std::int32_t hidden_as(std::int32_t* acc, const std::int32_t* features) const {
        const int width = W > 0 ? W : p_.width;
        const int hidden = H > 0 ? H : p_.hidden;
        for (int j = 0; j < width; ++j) acc[j] = std::clamp(acc[j] + p_.b1[j], 0, CAP);
        std::int32_t out = p_.b3;
        for (int k = 0; k < hidden; ++k) {
            std::int32_t pre = p_.b2[k];
            const std::int16_t* w = p_.w2.data() + static_cast<std::ptrdiff_t>(k) * width;
            for (int j = 0; j < width; ++j) pre += w[j] * acc[j];
            const std::int32_t* wf = p_.w2f.data() + static_cast<std::ptrdiff_t>(k) * features_;
            for (int i = 0; i < features_; ++i) pre += wf[i] * features[i];
            // An arithmetic shift floors, as numpy's does.
            out += p_.w3[k] * std::clamp(pre >> SHIFT, 0, CAP);
        }
        return out >> SHIFT;
    }

    Parts p_;
    int features_;
    // For evaluate_avx2: whether it takes this shape, b1 in 32 bits, and
    // w2f by feature (each feature's weight for every hidden unit in turn).
    bool vectorised_ = false;
    // Per eight hidden units, the blocks of 16 values where any of their
    // weights is not 0: [first, last).
    std::vector<std::pair<int, int>> unit_blocks_;
    std::vector<std::int32_t> b1_wide_;
    std::vector<std::int32_t> w2f_by_feature_;
};

}  // namespace flipwise::player
