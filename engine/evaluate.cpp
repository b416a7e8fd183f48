#include "engine/evaluate.h"

#include <array>
#include <utility>

namespace flipwise {
namespace {

// SCORES grouped by weight: sum over a colour = sum of weight * count(colour & mask).
struct WeightClass {
    int weight;
    Bits mask;
};

constexpr auto WEIGHT_CLASSES = [] {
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

constexpr int weight_sum(Bits discs) {
    const auto& [classes, n] = WEIGHT_CLASSES;
    int sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += classes[k].weight * count(discs & classes[k].mask);
    return sum;
}

// The three phase coefficients depend only on the number of discs, so they are
// worked out once per count, with the same double operations in the same order
// as a per-call computation would use.
struct Coefficients {
    double cS, cD, cM;
};

constexpr Coefficients coefficients_for(int discs) {
    const double phase = (static_cast<double>(discs) - 4.0) / 60.0;
    const double t = phase < 0.0 ? 0.0 : (phase > 1.0 ? 1.0 : phase);
    return {10.0 - 9.0 * t, (17.0 * t) * t - 2.0, 15.0 - 13.0 * t};
}

constexpr auto COEFFICIENTS = [] {
    std::array<Coefficients, 65> table{};
    for (int d = 0; d <= 64; ++d) table[d] = coefficients_for(d);
    return table;
}();

double finished_score(int disc_diff) {
    if (disc_diff > 0) return static_cast<double>(disc_diff) + 100000.0;
    if (disc_diff < 0) return static_cast<double>(disc_diff) - 100000.0;
    return 0.0;
}

double blend(int db, int dw, int sb, int sw, int mb, int mw) {
    const Coefficients& c = COEFFICIENTS[db + dw];
    // Weight and disc terms first, mobility last: the last bit depends on it.
    return (static_cast<double>(sb - sw) * c.cS + c.cD * static_cast<double>(db - dw)) +
           static_cast<double>(mb - mw) * c.cM;
}

}  // namespace

double evaluate(Bits black, Bits white, Bits empty, int side) {
    const Bits other = ~(black | white | empty);
    const int db = count(black);
    const int dw = count(white);
    const int mb = count(legal_moves(black, white | other, empty));
    const int mw = count(legal_moves(white, black | other, empty));
    if (side != 0 && (side == BLACK ? mb : mw) == 0) return finished_score(db - dw);
    return blend(db, dw, weight_sum(black), weight_sum(white), mb, mw);
}

double evaluate(const Board& board, int side) {
    Bits black = 0, white = 0, empty = 0;
    for (int sq = 0; sq < 64; ++sq) {
        const int cell = board[sq / 8][sq % 8];
        if (cell == BLACK) black |= square_bit(sq);
        else if (cell == WHITE) white |= square_bit(sq);
        else if (cell == EMPTY) empty |= square_bit(sq);
    }
    return evaluate(black, white, empty, side);
}

SideView evaluate_for(Bits black, Bits white, int side) {
    const Bits empty = ~(black | white);
    const Bits mb_set = legal_moves(black, white, empty);
    const Bits mw_set = legal_moves(white, black, empty);
    const Bits moves = side == BLACK ? mb_set : mw_set;
    const int db = count(black);
    const int dw = count(white);
    if (moves == 0) return {finished_score(db - dw), 0};
    return {blend(db, dw, weight_sum(black), weight_sum(white), count(mb_set), count(mw_set)), moves};
}

}  // namespace flipwise
