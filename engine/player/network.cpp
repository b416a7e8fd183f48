#include "engine/player/network.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace flipwise::player {

PatternNetwork::PatternNetwork(Parts parts, std::size_t configs, std::size_t features)
    : p_(std::move(parts)), features_(static_cast<int>(features)) {
    if (p_.width < 1 || p_.width > MAX_WIDTH || p_.hidden < 1 || p_.hidden > MAX_HIDDEN)
        throw std::invalid_argument("a network of width " + std::to_string(p_.width) + " and " +
                                    std::to_string(p_.hidden) + " hidden units");
    const auto w = static_cast<std::size_t>(p_.width), h = static_cast<std::size_t>(p_.hidden);
    if (p_.rows.size() != configs * w || p_.b1.size() != w || p_.w2.size() != h * w || p_.w2f.size() != h * features ||
        p_.b2.size() != h || p_.w3.size() != h)
        throw std::invalid_argument("a network's parts do not fit its layout");
}

std::int32_t PatternNetwork::evaluate(const std::int32_t* rows, const std::uint16_t* index, int placements,
                                      const std::int32_t* features) const {
    const int width = p_.width;
    std::array<std::int32_t, MAX_WIDTH> acc;
    std::copy(p_.b1.begin(), p_.b1.end(), acc.begin());
    for (int p = 0; p < placements; ++p) {
        const std::int16_t* row = p_.rows.data() + static_cast<std::ptrdiff_t>(rows[p] + index[p]) * width;
        for (int j = 0; j < width; ++j) acc[j] += row[j];
    }
    std::array<std::int64_t, MAX_WIDTH> a;
    for (int j = 0; j < width; ++j) a[j] = std::clamp<std::int64_t>(acc[j], 0, CAP);
    std::int64_t out = p_.b3;
    for (int k = 0; k < p_.hidden; ++k) {
        std::int64_t pre = p_.b2[k];
        const std::int16_t* w = p_.w2.data() + static_cast<std::ptrdiff_t>(k) * width;
        for (int j = 0; j < width; ++j) pre += w[j] * a[j];
        const std::int32_t* wf = p_.w2f.data() + static_cast<std::ptrdiff_t>(k) * features_;
        for (int i = 0; i < features_; ++i) pre += static_cast<std::int64_t>(wf[i]) * features[i];
        // An arithmetic shift floors, as numpy's does.
        out += p_.w3[k] * std::clamp<std::int64_t>(pre >> SHIFT, 0, CAP);
    }
    return static_cast<std::int32_t>(out >> SHIFT);
}

}  // namespace flipwise::player
