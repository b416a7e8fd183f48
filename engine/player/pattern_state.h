// Every placement's configuration along the line of play a search is on, one
// slot per ply: a child's slot comes from its parent's by the move's square
// and the discs it turns, so a leaf costs a table read per placement rather
// than reading its configurations square by square. Where a stage has a
// network, its first layer's sums follow the line too, worked out when a
// position is evaluated from those of a ply a few moves up by the rows of
// the placements the moves between changed.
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
          slots_(static_cast<std::size_t>(plies) * static_cast<std::size_t>(size_)),
          width_(weights.sums_width()),
          sums_(width_ ? static_cast<std::size_t>(plies) * 2 * static_cast<std::size_t>(width_) : 0),
          stage_of_sums_(width_ ? static_cast<std::size_t>(plies) * 2 : 0, NONE),
          from_parent_(width_ ? static_cast<std::size_t>(plies) : 0, false),
          empties_(width_ ? static_cast<std::size_t>(plies) : 0, 0) {}

    // Ply `ply` holds `own` to move against `opp`.
    void start(int ply, Bits own, Bits opp) {
        weights_->indices(own, opp, slot(ply));
        renewed(ply, false, count(~(own | opp)));
    }
    // Ply + 1 holds ply's position after its side to move plays `sq`, turning `flips`.
    void play(int ply, int sq, Bits flips) {
        weights_->play(slot(ply), sq, flips, slot(ply + 1));
        renewed(ply + 1, true, -1);
    }
    // Ply + 1 holds ply's position with the other side to move.
    void pass(int ply) {
        const int half = size_ / 2;
        const std::uint16_t* from = slot(ply);
        std::uint16_t* to = slot(ply + 1);
        std::copy(from, from + half, to + half);
        std::copy(from + half, from + size_, to);
        renewed(ply + 1, true, 0);
    }
    // The value of ply's position, `own` to move against `opp`, in 1/scale discs.
    std::int32_t evaluate_units(int ply, Bits own, Bits opp) {
        if (width_) {
            const int stage = weights_->stage_of(empties_[static_cast<std::size_t>(ply)]);
            if (weights_->network(stage)) return weights_->evaluate_units(own, opp, slot(ply), sums(ply, 0, stage));
        }
        return weights_->evaluate_units(own, opp, slot(ply));
    }
    // Its linear part alone.
    std::int32_t linear_units(int ply, Bits own, Bits opp) const { return weights_->linear_units(own, opp, slot(ply)); }

private:
    // A parent's sums serve a child through the placements a move changes,
    // about a third of them. A search keeps each ply's sums of the side not
    // to move while it searches below it (they gave its children's values,
    // for ordering), and a leaf's are three plies up.
    static constexpr int REACH = 3;
    static constexpr std::int8_t NONE = -1;

    std::uint16_t* slot(int ply) { return slots_.data() + static_cast<std::size_t>(ply) * size_; }
    const std::uint16_t* slot(int ply) const { return slots_.data() + static_cast<std::size_t>(ply) * size_; }
    // Ply's view of the side to move (0) or the other side (1).
    const std::uint16_t* view(int ply, int side) const { return slot(ply) + side * (size_ / 2); }
    std::size_t at(int ply, int side) const { return static_cast<std::size_t>(2 * ply + side); }
    std::int16_t* sums_at(int ply, int side) { return sums_.data() + at(ply, side) * static_cast<std::size_t>(width_); }

    // `played`: the empty squares' count, or (from a parent) how it changed.
    void renewed(int ply, bool from_parent, int played) {
        if (!width_) return;
        const auto p = static_cast<std::size_t>(ply);
        stage_of_sums_[at(ply, 0)] = stage_of_sums_[at(ply, 1)] = NONE;
        from_parent_[p] = from_parent;
        empties_[p] = static_cast<std::int8_t>(from_parent ? empties_[p - 1] + played : played);
    }

    // Stage `stage`'s sums of ply's view `side`. A child's view of a player
    // is its parent's view of the same player, the parent's other side: the
    // nearest ply within REACH that holds them gives them, else they are
    // summed afresh.
    const std::int16_t* sums(int ply, int side, int stage) {
        if (stage_of_sums_[at(ply, side)] == stage) return sums_at(ply, side);
        int up = 1;
        while (up <= REACH && from_parent_[static_cast<std::size_t>(ply - up + 1)] &&
               stage_of_sums_[at(ply - up, side ^ (up & 1))] != stage)
            ++up;
        if (!from_parent_[static_cast<std::size_t>(ply)]) {
            weights_->sum(stage, view(ply, side), sums_at(ply, side));
        } else {
            // None within reach: the parent's are summed afresh, for this
            // child's siblings to change too.
            if (up > REACH || !from_parent_[static_cast<std::size_t>(ply - up + 1)]) {
                up = 1;
                weights_->sum(stage, view(ply - 1, side ^ 1), sums_at(ply - 1, side ^ 1));
                stage_of_sums_[at(ply - 1, side ^ 1)] = static_cast<std::int8_t>(stage);
            }
            for (int p = ply - up + 1; p <= ply; ++p) {
                const int s = side ^ ((ply - p) & 1);
                weights_->change(stage, view(p - 1, s ^ 1), sums_at(p - 1, s ^ 1), view(p, s), sums_at(p, s));
                stage_of_sums_[at(p, s)] = static_cast<std::int8_t>(stage);
            }
        }
        stage_of_sums_[at(ply, side)] = static_cast<std::int8_t>(stage);
        return sums_at(ply, side);
    }

    const PatternWeights* weights_;
    int size_;  // a slot's configurations
    std::vector<std::uint16_t> slots_;
    // Per ply and side, the first layer's sums and the stage they are of.
    int width_;
    std::vector<std::int16_t> sums_;
    std::vector<std::int8_t> stage_of_sums_;
    // Per ply, whether it came from the ply before by a move or a pass, and
    // its empty squares (counting them at every evaluation would cost more).
    std::vector<bool> from_parent_;
    std::vector<std::int8_t> empties_;
};

}  // namespace flipwise::player
