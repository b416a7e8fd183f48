// The square weights of the engine's evaluation: what a disc on each square
// is worth. The solver's move ordering reads them too.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "engine/core/bitboard.h"

namespace flipwise {

// Square weights, [row][col]; symmetric under every rotation and reflection.
inline constexpr int SCORES[8][8] = {
    {100, -20, 10, 5, 5, 10, -20, 100},
    {-20, -50, -2, -2, -2, -2, -50, -20},
    {10, -2, -1, -1, -1, -1, -2, 10},
    {5, -2, -1, -1, -1, -1, -2, 5},
    {5, -2, -1, -1, -1, -1, -2, 5},
    {10, -2, -1, -1, -1, -1, -2, 10},
    {-20, -50, -2, -2, -2, -2, -50, -20},
    {100, -20, 10, 5, 5, 10, -20, 100},
};

// SCORES by square index row*8 + col.
inline constexpr auto SQUARE_WEIGHTS = [] {
    std::array<int, 64> w{};
    for (int sq = 0; sq < 64; ++sq) w[sq] = SCORES[sq / 8][sq % 8];
    return w;
}();

// SCORES grouped by weight: a colour's weight sum is the sum over the groups
// of weight * count(colour & group).
struct WeightClass {
    int weight;
    Bits mask;
};

inline constexpr auto WEIGHT_CLASSES = [] {
    std::array<WeightClass, 64> classes{};
    std::size_t n = 0;
    for (int sq = 0; sq < 64; ++sq) {
        const int w = SCORES[sq / 8][sq % 8];
        std::size_t k = 0;
        while (k < n && classes[k].weight != w) ++k;
        if (k == n) classes[n++] = {w, 0};
        classes[k].mask |= square_bit(sq);
    }
    return std::pair{classes, n};
}();

// The weight difference of the two colours, group by group.
FLIPWISE_INLINE int weight_difference(Bits black, Bits white) {
    const auto& [classes, n] = WEIGHT_CLASSES;
    int sum = 0;
    for (std::size_t k = 0; k < n; ++k)
        sum += classes[k].weight * (count(black & classes[k].mask) - count(white & classes[k].mask));
    return sum;
}

}  // namespace flipwise
