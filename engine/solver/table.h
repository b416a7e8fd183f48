// The endgame solver's table: what is known of a position's exact score (a
// lower and an upper bound) and the move that was best there.
//
// Owned by the solve (a large one for its threads, a small one for each:
// Tables below): the engine's shared table holds heuristic values of another
// scale, and a solve must never trust them.
// Entries hold the whole position, so a probe never takes one position for
// another. Slots come in pairs: the first keeps the position nearer the root
// (more empties, more work saved), the second takes whatever comes.
//
// A solve on several threads shares one table: each pair then has a lock of
// its own (a probe copies its entry out under it), so no thread ever reads a
// half-written entry. Alone, a solve takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/bitboard.h"
#include "engine/solver/endgame_settings.h"

namespace flipwise::solver {

inline constexpr int NO_MOVE = 64;

// How far a search's bounds can be trusted: a selective pass (selectivity.h)
// proves them only as far as its cuts are right; EXACT ones hold.
inline constexpr int EXACT = 255;

struct TableEntry {
    Bits own = 0;
    Bits opp = 0;
    std::int8_t lower = -64;
    std::int8_t upper = 64;
    std::uint8_t move = NO_MOVE;
    std::uint8_t level = EXACT;  // the pass whose searches set the bounds
};

// The two slots of a pair and its lock on one cache line: a probe costs one
// miss, not two.
struct alignas(64) Pair {
    TableEntry slots[2];
    std::atomic<bool> locked{false};
};

class Table {
public:
    // 2^bits entries; `shared` when several threads probe and store at once.
    explicit Table(int bits, bool shared = false)
        : pairs_(std::size_t{1} << (bits - 1)), mask_((std::size_t{1} << (bits - 1)) - 1), shared_(shared) {}

    // Start loading the position's pair: a probe soon after finds it cached.
    void prefetch(Bits own, Bits opp) const { __builtin_prefetch(&pairs_[slot(own, opp)]); }

    // A copy of the position's entry, or nullopt.
    std::optional<TableEntry> find(Bits own, Bits opp) const {
        Pair& p = pairs_[slot(own, opp)];
        const Guard guard(p, shared_);
        const TableEntry* pair = p.slots;
        if (holds(pair[0], own, opp)) return pair[0];
        if (holds(pair[1], own, opp)) return pair[1];
        return std::nullopt;
    }

    // Record a search of the position in the window (alpha, beta) that
    // returned `score` (fail-soft) with `move` best, in the pass `level`.
    void store(Bits own, Bits opp, int alpha, int beta, int score, int move, int level = EXACT) {
        Pair& p = pairs_[slot(own, opp)];
        const Guard guard(p, shared_);
        TableEntry* pair = p.slots;
        TableEntry* e = &pair[0];
        if (!holds(pair[0], own, opp)) {
            e = &pair[1];
            if (!holds(pair[1], own, opp)) {
                if (empties(own, opp) >= empties(pair[0].own, pair[0].opp)) {
                    pair[1] = pair[0];
                    e = &pair[0];
                }
                *e = {own, opp, -64, 64, NO_MOVE, static_cast<std::uint8_t>(level)};
            }
        }
        // A less selective pass's bounds are worth more than this one's;
        // a more selective one's are worth nothing now.
        if (e->level > level) return;
        if (e->level < level) *e = {own, opp, -64, 64, e->move, static_cast<std::uint8_t>(level)};
        // What an earlier search proved stays proved: bounds only narrow.
        if (score < beta && score < e->upper) e->upper = static_cast<std::int8_t>(score);
        if (score > alpha && score > e->lower) e->lower = static_cast<std::int8_t>(score);
        e->move = static_cast<std::uint8_t>(move);
    }

private:
    // Holds a pair's lock for its lifetime when the table is shared.
    class Guard {
    public:
        Guard(Pair& pair, bool shared) : pair_(shared ? &pair : nullptr) {
            if (!pair_) return;
            while (pair_->locked.exchange(true, std::memory_order_acquire))
                while (pair_->locked.load(std::memory_order_relaxed)) __builtin_ia32_pause();
        }
        ~Guard() {
            if (pair_) pair_->locked.store(false, std::memory_order_release);
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Pair* pair_;
    };

    static bool holds(const TableEntry& e, Bits own, Bits opp) { return e.own == own && e.opp == opp; }
    // An unused slot (no discs) counts as the least worth keeping.
    static int empties(Bits own, Bits opp) { return (own | opp) ? 64 - __builtin_popcountll(own | opp) : -1; }

    std::size_t slot(Bits own, Bits opp) const {
        const std::uint64_t o = opp * 0xc2b2ae3d27d4eb4fULL;
        std::uint64_t h = own * 0x9e3779b97f4a7c15ULL ^ (o >> 7 | o << 57);
        h ^= h >> 31;
        return static_cast<std::size_t>(h) & mask_;
    }

    mutable std::vector<Pair> pairs_;
    std::size_t mask_;
    bool shared_;
};

// The tables a solve's thread reaches: a node of fewer than
// NEAR_TABLE_MAX_EMPTIES empties keeps its entry in the thread's own small
// table, which stays in the cache and takes no lock; the rest in the
// solve's, shared by its threads.
struct Tables {
    Table& far;
    Table near;
    Table& at(int empties) { return empties < NEAR_TABLE_MAX_EMPTIES ? near : far; }
};

}  // namespace flipwise::solver
