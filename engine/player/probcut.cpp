/*
 * Validates the fitted lines once, at construction, so that the lookups a search makes can index
 * and divide without checks; pair_for depends on the depth order enforced here.
 */
#include "engine/player/probcut.h"

#include <string>

namespace flipwise::player {

ProbCut::ProbCut(int stage_width, std::vector<Pair> pairs) : stage_width_(stage_width), pairs_(std::move(pairs)) {
    if (stage_width_ < 1 || stage_width_ > 61) throw std::invalid_argument("a stage of " + std::to_string(stage_width_) + " empties");
    // Stages run from 0 to 60 / width: a width of 7 needs 9 lines, 60 empties falling in stage 8.
    const std::size_t stages = static_cast<std::size_t>(60 / stage_width_ + 1);
    int last = 0;
    for (const Pair& p : pairs_) {
        if (p.depth <= last || p.shallow < 0 || p.shallow >= p.depth)
            throw std::invalid_argument("probcut depths " + std::to_string(p.shallow) + " for " +
                                        std::to_string(p.depth));
        last = p.depth;
        if (p.lines.size() != stages) throw std::invalid_argument("probcut lines do not cover the stages");
        // Negated so that a NaN, which fails every comparison, is refused too; the search divides
        // by a.
        for (const Line& l : p.lines)
            if (!(l.a > 0) || !(l.sigma >= 0)) throw std::invalid_argument("a probcut line that cannot predict");
    }
}

const ProbCut::Pair* ProbCut::pair_for(int depth) const {
    const Pair* found = nullptr;
    // Depths rise, so the last match is the deepest: with pairs at 4 and 6, depth 5 gets 4's.
    for (const Pair& p : pairs_)
        if (p.depth <= depth) found = &p;
    return found;
}

}  // namespace flipwise::player
