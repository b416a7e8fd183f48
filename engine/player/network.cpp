/*
 * Takes over a network's parts and checks them once, so that the evaluation loops can index rows
 * and add in 32 bits with no checks of their own. Shape comes first, then sizes, then the bounds
 * on values, and a failure of any throws. What the AVX2 code reads besides the parts is derived
 * last, from values already checked.
 */
#include "engine/player/network.h"

#include "engine/player/patterns.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace flipwise::player {

PatternNetwork::PatternNetwork(Parts parts, std::size_t configs, std::size_t features)
    : p_(std::move(parts)), features_(static_cast<int>(features)) {
    if (p_.width < 1 || p_.width > MAX_WIDTH || p_.hidden < 1 || p_.hidden > MAX_HIDDEN)
        throw std::invalid_argument("a network of width " + std::to_string(p_.width) + " and " +
                                    std::to_string(p_.hidden) + " hidden units");
    const auto w = static_cast<std::size_t>(p_.width), h = static_cast<std::size_t>(p_.hidden);
    if (p_.row_of.empty()) {
        p_.row_of.resize(configs);
        for (std::size_t c = 0; c < configs; ++c) p_.row_of[c] = static_cast<std::uint32_t>(c);
    }
    // The division truncates, so a partial row shows up below: 100 bytes at width 32 give 3 rows,
    // and 96 is not 100.
    const std::size_t rows = p_.rows.size() / w;
    if (p_.rows.size() != rows * w || p_.row_of.size() != configs ||
        std::any_of(p_.row_of.begin(), p_.row_of.end(), [&](std::uint32_t r) { return r >= rows; }) ||
        p_.b1.size() != w || p_.w2.size() != h * w || p_.w2f.size() != h * features ||
        p_.b2.size() != h || p_.w3.size() != h)
        throw std::invalid_argument("a network's parts do not fit its layout");
    // Compares both ways because the absolute value of the lowest 32-bit integer would overflow.
    const auto beyond = [](std::int32_t v, std::int32_t bound) { return v > bound || v < -bound; };
    if (features > MAX_FEATURES || beyond(p_.b3, MAX_BIAS) ||
        std::any_of(p_.b2.begin(), p_.b2.end(), [&](std::int32_t v) { return beyond(v, MAX_BIAS); }) ||
        std::any_of(p_.w2f.begin(), p_.w2f.end(), [&](std::int32_t v) { return beyond(v, MAX_FEATURE_WEIGHT); }))
        throw std::invalid_argument("a network's weights beyond their bounds");
    for (std::size_t k = 0; k < h; ++k) {
        // Cannot overflow itself: at most 512 weights of magnitude up to 2^15 make 2^24.
        std::int32_t sum = 0;
        for (std::size_t j = 0; j < w; ++j) sum += std::abs(static_cast<std::int32_t>(p_.w2[k * w + j]));
        if (sum > MAX_UNIT_WEIGHT) throw std::invalid_argument("a network's weights beyond their bounds");
    }
    std::int32_t out = 0;
    for (const std::int16_t v : p_.w3) out += std::abs(static_cast<std::int32_t>(v));
    if (out > MAX_OUTPUT_WEIGHT) throw std::invalid_argument("a network's weights beyond their bounds");
    vectorised_ = p_.width % 16 == 0 && p_.hidden % 8 == 0;
    if (vectorised_) {
        for (std::size_t k0 = 0; k0 < h; k0 += 8) {
            // At width 64, nonzero weights only at 20 and 40 give [1, 3). With none, first stays
            // above last, and the min below makes the range an empty [0, 0).
            int first = p_.width / 16, last = 0;
            for (std::size_t k = k0; k < k0 + 8; ++k)
                for (std::size_t j = 0; j < w; ++j)
                    if (p_.w2[k * w + j] != 0) {
                        first = std::min(first, static_cast<int>(j / 16));
                        last = std::max(last, static_cast<int>(j / 16) + 1);
                    }
            unit_blocks_.emplace_back(std::min(first, last), last);
        }
    }
    b1_wide_.assign(p_.b1.begin(), p_.b1.end());
    // Transposed so that one load takes a feature's weights for eight consecutive units: with 16
    // hidden units, feature 2 of unit 3 lands at 35.
    w2f_by_feature_.resize(h * features);
    for (std::size_t k = 0; k < h; ++k)
        for (std::size_t i = 0; i < features; ++i) w2f_by_feature_[i * h + k] = p_.w2f[k * features + i];
}

}  // namespace flipwise::player
