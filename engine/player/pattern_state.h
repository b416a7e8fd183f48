// Every placement's configuration along the line of play a search is on, one
// slot per ply: a child's slot comes from its parent's by the move's square
// and the discs it turns, so a leaf costs a table read per placement rather
// than reading its configurations square by square.
#pragma once

#include <algorithm>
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
          size_(weights.index_size()),
          slots_(static_cast<std::size_t>(plies) * static_cast<std::size_t>(size_)) {}

    // Ply `ply` holds `own` to move against `opp`.
    void start(int ply, Bits own, Bits opp) { weights_->indices(own, opp, slot(ply)); }
    // Ply + 1 holds ply's position after its side to move plays `sq`, turning `flips`.
    void play(int ply, int sq, Bits flips) { weights_->play(slot(ply), sq, flips, slot(ply + 1)); }
    // Ply + 1 holds ply's position with the other side to move.
    void pass(int ply) {
        const int half = size_ / 2;
        const std::uint16_t* from = slot(ply);
        std::uint16_t* to = slot(ply + 1);
        std::copy(from, from + half, to + half);
        std::copy(from + half, from + size_, to);
    }
    // The value of ply's position, `own` to move against `opp`, in 1/scale discs.
    std::int32_t evaluate_units(int ply, Bits own, Bits opp) const {
        return weights_->evaluate_units(own, opp, slot(ply));
    }
    // Its linear part alone.
    std::int32_t linear_units(int ply, Bits own, Bits opp) const { return weights_->linear_units(own, opp, slot(ply)); }

private:
    std::uint16_t* slot(int ply) { return slots_.data() + static_cast<std::size_t>(ply) * size_; }
    const std::uint16_t* slot(int ply) const { return slots_.data() + static_cast<std::size_t>(ply) * size_; }

    const PatternWeights* weights_;
    int size_;  // a slot's configurations
    std::vector<std::uint16_t> slots_;
};

}  // namespace flipwise::player
