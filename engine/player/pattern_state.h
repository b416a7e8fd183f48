// Every placement's configuration along the line of play a search is on, one
// slot per ply: a child's slot comes from its parent's by the move's square
// and the discs it turns, so a leaf costs a table read per placement rather
// than reading its configurations square by square.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/bitboard.h"
#include "engine/player/patterns.h"

namespace flipwise::player {

// Refers to weights that outlive it.
class PatternLine {
public:
    // Slots for plies 0 to `plies` - 1.
    PatternLine(const PatternWeights& weights, int plies)
        : weights_(&weights),
          chunks_(2 * weights.index_chunks()),
          slots_(static_cast<std::size_t>(plies) * static_cast<std::size_t>(chunks_)) {}

    // Ply `ply` holds `own` to move against `opp`.
    void start(int ply, Bits own, Bits opp) { weights_->indices(own, opp, slot(ply)); }
    // Ply + 1 holds ply's position after its side to move plays `sq`, turning `flips`.
    void play(int ply, int sq, Bits flips) { weights_->play(slot(ply), sq, flips, slot(ply + 1)); }
    // Ply + 1 holds ply's position with the other side to move.
    void pass(int ply) {
        const int half = chunks_ / 2;
        const IndexChunk* from = slot(ply);
        IndexChunk* to = slot(ply + 1);
        for (int k = 0; k < half; ++k) {
            to[k] = from[half + k];
            to[half + k] = from[k];
        }
    }
    // The value of ply's position, `own` to move against `opp`, in 1/scale discs.
    std::int32_t evaluate_units(int ply, Bits own, Bits opp) const {
        return weights_->evaluate_units(own, opp, slot(ply));
    }

private:
    IndexChunk* slot(int ply) { return slots_.data() + static_cast<std::size_t>(ply) * chunks_; }
    const IndexChunk* slot(int ply) const { return slots_.data() + static_cast<std::size_t>(ply) * chunks_; }

    const PatternWeights* weights_;
    int chunks_;
    std::vector<IndexChunk> slots_;
};

}  // namespace flipwise::player
