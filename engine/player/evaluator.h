// What the player's search judges a position by: the pattern evaluation.
#pragma once

#include "engine/player/pattern_state.h"
#include "engine/player/patterns.h"

namespace flipwise::player {

// Refers to weights that outlive it.
class Evaluator {
public:
    Evaluator(const PatternWeights& weights) : patterns_(&weights) {}

    // The position's value for `own` to move, in discs.
    float operator()(Bits own, Bits opp) const { return patterns_->evaluate(own, opp); }

    const PatternWeights& patterns() const { return *patterns_; }

private:
    const PatternWeights* patterns_;
};

// An evaluator that follows a search's line of play, ply by ply (ply 0 the
// root), updating its configurations by each move (pattern_state.h).
class LineEvaluator {
public:
    // Plies 0 to `plies` - 1.
    LineEvaluator(Evaluator evaluate, int plies) : evaluate_(evaluate), line_(evaluate.patterns(), plies) {}

    void start(int ply, Bits own, Bits opp) { line_.start(ply, own, opp); }
    void play(int ply, int sq, Bits flips) { line_.play(ply, sq, flips); }
    void pass(int ply) { line_.pass(ply); }
    // Ply's position's value for `own` to move, in discs: what the
    // Evaluator gives it.
    float operator()(int ply, Bits own, Bits opp) {
        return static_cast<float>(line_.evaluate_units(ply, own, opp)) /
               static_cast<float>(evaluate_.patterns().scale());
    }

private:
    Evaluator evaluate_;
    PatternLine line_;
};

}  // namespace flipwise::player
