// What the player's search judges a position by: the pattern evaluation, or
// the edge-table one it replaced (kept to measure the new one against).
#pragma once

#include <optional>

#include "engine/player/evaluation.h"
#include "engine/player/pattern_state.h"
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

    const PatternWeights* patterns() const { return patterns_; }

private:
    const PatternWeights* patterns_ = nullptr;
    const Weights* edges_ = nullptr;
};

// An evaluator that follows a search's line of play, ply by ply (ply 0 the
// root): the pattern evaluation updates its configurations by each move
// (pattern_state.h); the edge-table one reads each position afresh.
class LineEvaluator {
public:
    // Plies 0 to `plies` - 1.
    LineEvaluator(Evaluator evaluate, int plies) : evaluate_(evaluate) {
        if (evaluate.patterns()) line_.emplace(*evaluate.patterns(), plies);
    }

    void start(int ply, Bits own, Bits opp) {
        if (line_) line_->start(ply, own, opp);
    }
    void play(int ply, int sq, Bits flips) {
        if (line_) line_->play(ply, sq, flips);
    }
    void pass(int ply) {
        if (line_) line_->pass(ply);
    }
    // Ply's position's value for `own` to move, in discs: what the
    // Evaluator gives it.
    float operator()(int ply, Bits own, Bits opp) const {
        if (!line_) return evaluate_(own, opp);
        return static_cast<float>(line_->evaluate_units(ply, own, opp)) /
               static_cast<float>(evaluate_.patterns()->scale());
    }

private:
    Evaluator evaluate_;
    std::optional<PatternLine> line_;
};

}  // namespace flipwise::player
