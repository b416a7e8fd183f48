// What the player's search judges a position by: the pattern evaluation, or
// the edge-table one it replaced (kept to measure the new one against).
#pragma once

#include "engine/player/evaluation.h"
#include "engine/player/patterns.h"

namespace flipwise::player {

// Refers to weights that outlive it.
class Evaluator {
public:
    Evaluator(const PatternWeights& weights) : patterns_(&weights) {}
    Evaluator(const Weights& weights) : edges_(&weights) {}

    // The position's value for `own` to move, in discs.
    float operator()(Bits own, Bits opp) const {
        return patterns_ ? patterns_->evaluate(own, opp) : evaluate(own, opp, *edges_);
    }

private:
    const PatternWeights* patterns_ = nullptr;
    const Weights* edges_ = nullptr;
};

}  // namespace flipwise::player
