// Multi-ProbCut for the player's midgame search: at a node to be searched to
// depth d, a search of a shallower depth predicts the deep value by a line
// fitted on pairs of shallow and deep scores, v_d ~ a * v_shallow + b, with a
// normal error of sigma. When the prediction lies far enough outside the
// window, the node is cut without the deep search.
//
// The lines belong to the evaluation they were measured with: they come with
// its weights file (tools/train_eval/probcut.py fits them).
#pragma once

#include <optional>
#include <stdexcept>
#include <vector>

namespace flipwise::player {

class ProbCut {
public:
    // One line, in discs.
    struct Line {
        float a;
        float b;
        float sigma;
    };
    // The shallow depth that predicts `depth`, and one line per stage of
    // `stage_width` empties (60 / stage_width + 1 of them).
    struct Pair {
        int depth;
        int shallow;
        std::vector<Line> lines;
    };

    // Throws std::invalid_argument when the pairs do not fit together: depths
    // rising, each shallower than its deep one, a line per stage, a > 0,
    // sigma >= 0.
    ProbCut(int stage_width, std::vector<Pair> pairs);

    int stage_width() const { return stage_width_; }
    const std::vector<Pair>& pairs() const { return pairs_; }

    // The pair that serves a search of `depth`: the deepest measured one not
    // deeper than it (a deeper search borrows the line of the deepest
    // measured). Null below the shallowest.
    const Pair* pair_for(int depth) const;
    const Line& line(const Pair& pair, int empties) const {
        return pair.lines[static_cast<std::size_t>((empties < 60 ? empties : 60) / stage_width_)];
    }

    // How many sigmas outside the window a prediction must fall to cut.
    static constexpr float CONFIDENCE = 1.5f;

private:
    int stage_width_;
    std::vector<Pair> pairs_;
};

}  // namespace flipwise::player
