// A small network over the placements' configurations, added to a stage's
// linear value: the linear weights judge each configuration alone, and the
// network how they combine (tools/train_eval/network.py fits it and computes
// the same integers).
//
// acc = b1 + the sum of every placement's row (its configuration's, `width`
// values); a = clamp(acc, 0, CAP); h = clamp((b2 + w2 a + w2f features) >>
// SHIFT, 0, CAP) (`hidden` values); the value is (b3 + w3 h) >> SHIFT in the
// weights' units. Integer throughout, so that every instruction set and the
// training tool agree to the unit.
#pragma once

#include <cstdint>
#include <vector>

namespace flipwise::player {

class PatternNetwork {
public:
    static constexpr int ACC = 256;  // an activation of 1
    static constexpr int SHIFT = 8;
    static constexpr std::int64_t CAP = 16 * ACC;
    static constexpr int MAX_WIDTH = 64;
    static constexpr int MAX_HIDDEN = 64;

    struct Parts {
        int width = 0;
        int hidden = 0;
        std::vector<std::int16_t> rows;  // per configuration (each pattern's 3^size in turn), `width` each
        std::vector<std::int16_t> b1;    // width
        std::vector<std::int16_t> w2;    // hidden x width
        std::vector<std::int32_t> w2f;   // hidden x features
        std::vector<std::int32_t> b2;    // hidden
        std::vector<std::int16_t> w3;    // hidden
        std::int32_t b3 = 0;
    };

    // std::invalid_argument unless the parts' sizes fit `configs`
    // configurations and `features` features.
    PatternNetwork(Parts parts, std::size_t configs, std::size_t features);

    // `rows[p]`: placement p's first row (its pattern's), `index[p]` its
    // configuration; `features` the features' counts.
    std::int32_t evaluate(const std::int32_t* rows, const std::uint16_t* index, int placements,
                          const std::int32_t* features) const;

private:
    Parts p_;
    int features_;
};

}  // namespace flipwise::player
