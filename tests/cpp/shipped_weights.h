// The weights file that ships with the package, read once.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "engine/player/patterns.h"
#include "engine/player/weights_file.h"

namespace flipwise::testing {

inline const player::PatternWeights& shipped_weights() {
    // The static is built on the first call, even when several threads race to it, and later calls
    // return the same object. If the lambda throws, it stays unbuilt and the next call reads
    // again.
    static const player::PatternWeights weights = [] {
        std::ifstream in(FLIPWISE_PLAYER_WEIGHTS, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " FLIPWISE_PLAYER_WEIGHTS);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        return player::read_weights(bytes);
    }();
    return weights;
}

}  // namespace flipwise::testing
