// The endgame solver's table: what is known of a position's exact score (a
// lower and an upper bound) and the move that was best there.
//
// One table per solve, owned by the call: the engine's shared table holds
// heuristic values of another scale, and a solve must never trust them.
// Entries hold the whole position, so a probe never takes one position for
// another. Slots come in pairs: the first keeps the position nearer the root
// (more empties, more work saved), the second takes whatever comes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/bitboard.h"

namespace flipwise::solver {

inline constexpr int NO_MOVE = 64;

struct TableEntry {
    Bits own = 0;
    Bits opp = 0;
    std::int8_t lower = -64;
    std::int8_t upper = 64;
    std::uint8_t move = NO_MOVE;
};

// The two slots of a pair on one cache line: a probe costs one miss, not two.
struct alignas(64) Pair {
    TableEntry slots[2];
};

class Table {
public:
    // 2^bits entries.
    explicit Table(int bits) : pairs_(std::size_t{1} << (bits - 1)), mask_((std::size_t{1} << (bits - 1)) - 1) {}

    // Start loading the position's pair: a probe soon after finds it cached.
    void prefetch(Bits own, Bits opp) const { __builtin_prefetch(&pairs_[slot(own, opp)]); }

    // The entry of the position, or nullptr.
    const TableEntry* find(Bits own, Bits opp) const {
        const TableEntry* pair = pairs_[slot(own, opp)].slots;
        if (holds(pair[0], own, opp)) return &pair[0];
        if (holds(pair[1], own, opp)) return &pair[1];
        return nullptr;
    }

    // Record a search of the position in the window (alpha, beta) that
    // returned `score` (fail-soft) with `move` best.
    void store(Bits own, Bits opp, int alpha, int beta, int score, int move) {
        TableEntry* pair = pairs_[slot(own, opp)].slots;
        TableEntry* e = &pair[0];
        if (!holds(pair[0], own, opp)) {
            e = &pair[1];
            if (!holds(pair[1], own, opp)) {
                if (empties(own, opp) >= empties(pair[0].own, pair[0].opp)) {
                    pair[1] = pair[0];
                    e = &pair[0];
                }
                *e = {own, opp};
            }
        }
        // What an earlier search proved stays proved: bounds only narrow.
        if (score < beta && score < e->upper) e->upper = static_cast<std::int8_t>(score);
        if (score > alpha && score > e->lower) e->lower = static_cast<std::int8_t>(score);
        e->move = static_cast<std::uint8_t>(move);
    }

private:
    static bool holds(const TableEntry& e, Bits own, Bits opp) { return e.own == own && e.opp == opp; }
    // An unused slot (no discs) counts as the least worth keeping.
    static int empties(Bits own, Bits opp) { return (own | opp) ? 64 - __builtin_popcountll(own | opp) : -1; }

    std::size_t slot(Bits own, Bits opp) const {
        const std::uint64_t o = opp * 0xc2b2ae3d27d4eb4fULL;
        std::uint64_t h = own * 0x9e3779b97f4a7c15ULL ^ (o >> 7 | o << 57);
        h ^= h >> 31;
        return static_cast<std::size_t>(h) & mask_;
    }

    std::vector<Pair> pairs_;
    std::size_t mask_;
};

}  // namespace flipwise::solver
