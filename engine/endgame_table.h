// The endgame solver's table: what is known of a position's exact score (a
// lower and an upper bound) and the move that was best there.
//
// One table per solve, owned by the call: the engine's shared table holds
// heuristic values of another scale, and a solve must never trust them.
// Entries hold the whole position, so a probe never takes one position for
// another; a new position simply replaces the one in its slot.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/bitboard.h"

namespace flipwise::endgame {

inline constexpr int NO_MOVE = 64;

struct TableEntry {
    Bits own = 0;
    Bits opp = 0;
    std::int8_t lower = -64;
    std::int8_t upper = 64;
    std::uint8_t move = NO_MOVE;
};

class Table {
public:
    explicit Table(int bits) : entries_(std::size_t{1} << bits), mask_((std::size_t{1} << bits) - 1) {}

    // The entry of the position, or nullptr.
    const TableEntry* find(Bits own, Bits opp) const {
        const TableEntry& e = entries_[slot(own, opp)];
        return e.own == own && e.opp == opp ? &e : nullptr;
    }

    // Record a search of the position in the window (alpha, beta) that
    // returned `score` (fail-soft) with `move` best.
    void store(Bits own, Bits opp, int alpha, int beta, int score, int move) {
        TableEntry& e = entries_[slot(own, opp)];
        if (e.own != own || e.opp != opp) e = {own, opp};
        // What an earlier search proved stays proved: bounds only narrow.
        if (score < beta && score < e.upper) e.upper = static_cast<std::int8_t>(score);
        if (score > alpha && score > e.lower) e.lower = static_cast<std::int8_t>(score);
        e.move = static_cast<std::uint8_t>(move);
    }

private:
    std::size_t slot(Bits own, Bits opp) const {
        std::uint64_t h = own * 0x9e3779b97f4a7c15ULL ^ ((opp * 0xc2b2ae3d27d4eb4fULL) >> 7 | (opp * 0xc2b2ae3d27d4eb4fULL) << 57);
        h ^= h >> 31;
        return static_cast<std::size_t>(h) & mask_;
    }

    std::vector<TableEntry> entries_;
    std::size_t mask_;
};

}  // namespace flipwise::endgame
