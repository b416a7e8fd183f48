#include "engine/player/patterns.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace flipwise::player {

namespace {

constexpr Bits CORNERS = 0x8100000000000081ULL;

int power_of_3(int n) {
    int p = 1;
    while (n-- > 0) p *= 3;
    return p;
}

// A row's byte as eight bytes, square i's bit on byte i (little-endian).
constexpr auto SPREAD = [] {
    std::array<std::uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i)
            if (b >> i & 1) t[b] |= std::uint64_t{1} << (8 * i);
    return t;
}();

}  // namespace

template <int N>
std::int32_t PatternWeights::sum_group(const Group& g, const std::int16_t* w, const std::uint8_t* digit) const {
    const std::int16_t* table = w + g.table;
    std::int32_t sum = 0;
    for (std::size_t at = 0; at < g.squares.size(); at += N) {
        int config = 0;
        for (int i = 0; i < N; ++i) config = config * 3 + digit[g.squares[at + i]];
        sum += table[config];
    }
    return sum;
}

PatternWeights::PatternWeights(int stage_width, int scale, std::vector<PatternFeature> features,
                               std::vector<Pattern> patterns, std::vector<std::int16_t> weights)
    : stage_width_(stage_width), scale_(scale), features_(std::move(features)), weights_(std::move(weights)) {
    if (stage_width < 1 || stage_width > 61)
        throw std::invalid_argument("a stage spans 1 to 61 empties, not " + std::to_string(stage_width));
    if (scale < 1) throw std::invalid_argument("the scale must be positive");
    stages_ = 60 / stage_width + 1;
    for (const PatternFeature f : features_)
        if (static_cast<int>(f) >= FEATURE_KINDS)
            throw std::invalid_argument("unknown feature " + std::to_string(static_cast<int>(f)));
    std::size_t table = features_.size();
    for (const Pattern& p : patterns) {
        if (p.size < 1 || p.size > MAX_PATTERN_SIZE)
            throw std::invalid_argument("a pattern has 1 to " + std::to_string(MAX_PATTERN_SIZE) +
                                        " squares, not " + std::to_string(p.size));
        Group g{p.size, static_cast<int>(table), {}};
        for (const auto& squares : p.placements) {
            if (static_cast<int>(squares.size()) != p.size)
                throw std::invalid_argument("a placement reads as many squares as its pattern has");
            Bits seen = 0;
            for (const std::uint8_t sq : squares) {
                if (sq >= 64 || (seen & square_bit(sq)))
                    throw std::invalid_argument("a placement reads distinct squares 0 to 63");
                seen |= square_bit(sq);
            }
            g.squares.insert(g.squares.end(), squares.begin(), squares.end());
        }
        groups_.push_back(std::move(g));
        table += static_cast<std::size_t>(power_of_3(p.size));
    }
    stage_size_ = table;
    if (weights_.size() != stage_size_ * static_cast<std::size_t>(stages_))
        throw std::invalid_argument("the layout needs " + std::to_string(stage_size_ * stages_) + " weights, got " +
                                    std::to_string(weights_.size()));
}

std::int32_t PatternWeights::evaluate_units(Bits own, Bits opp) const {
    const Bits empty = ~(own | opp);
    const int empties = count(empty);
    const std::int16_t* w = weights_.data() + static_cast<std::size_t>(stage_of(empties)) * stage_size_;
    std::int32_t sum = 0;
    Bits own_moves = 0, opp_moves = 0;
    bool moves_known = false;
    for (std::size_t i = 0; i < features_.size(); ++i) {
        int value = 0;
        switch (features_[i]) {
            case PatternFeature::BIAS:
                value = 1;
                break;
            case PatternFeature::MOBILITY:
            case PatternFeature::CORNER_MOVES:
                if (!moves_known) {
                    own_moves = legal_moves(own, opp, empty);
                    opp_moves = legal_moves(opp, own, empty);
                    moves_known = true;
                }
                value = features_[i] == PatternFeature::MOBILITY
                            ? count(own_moves) - count(opp_moves)
                            : count(own_moves & CORNERS) - count(opp_moves & CORNERS);
                break;
            case PatternFeature::POTENTIAL:
                value = count(empty & adjacent(opp)) - count(empty & adjacent(own));
                break;
            case PatternFeature::PARITY:
                value = (empties & 1) ? 1 : -1;
                break;
            case PatternFeature::DISCS:
                value = count(own) - count(opp);
                break;
        }
        sum += w[i] * value;
    }
    // Every square's digit, a row at a time.
    alignas(8) std::array<std::uint8_t, 64> digit;
    for (int row = 0; row < 8; ++row) {
        const std::uint64_t d = SPREAD[(own >> (8 * row)) & 0xFF] | (SPREAD[(opp >> (8 * row)) & 0xFF] << 1);
        std::memcpy(digit.data() + 8 * row, &d, 8);
    }
    for (const Group& g : groups_) {
        switch (g.size) {
            case 10: sum += sum_group<10>(g, w, digit.data()); break;
            case 9: sum += sum_group<9>(g, w, digit.data()); break;
            case 8: sum += sum_group<8>(g, w, digit.data()); break;
            case 7: sum += sum_group<7>(g, w, digit.data()); break;
            case 6: sum += sum_group<6>(g, w, digit.data()); break;
            case 5: sum += sum_group<5>(g, w, digit.data()); break;
            case 4: sum += sum_group<4>(g, w, digit.data()); break;
            case 3: sum += sum_group<3>(g, w, digit.data()); break;
            case 2: sum += sum_group<2>(g, w, digit.data()); break;
            default: sum += sum_group<1>(g, w, digit.data()); break;
        }
    }
    return sum;
}

}  // namespace flipwise::player
