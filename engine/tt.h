// The transposition table: position key -> what a finished search found there.
//
// The key is trusted: nothing in an entry identifies its position, so
// positions that share a key share an entry. Entries are inserted or
// overwritten whole and never removed; only clear() empties the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "engine/types.h"

namespace flipwise {

inline constexpr char FLAG_EXACT = 'E';  // value is the true value
inline constexpr char FLAG_LOWER = 'L';  // true value >= value
inline constexpr char FLAG_UPPER = 'U';  // true value <= value

struct TTEntry {
    double value;
    char flag;  // the search writes E, L or U; a loaded file may carry any byte
    std::int32_t depth;
    MoveList moves;
};

// The part of an entry that the search reads at every node.
struct TTBound {
    double value;
    char flag;
    std::int32_t depth;
};

class TranspositionTable {
public:
    std::optional<TTBound> probe(std::uint64_t key) const;
    // A copy of the entry's moves; empty when there is no entry.
    MoveList moves(std::uint64_t key) const;
    // Insert or overwrite the whole entry; `squares` are row*8 + col.
    void store(std::uint64_t key, double value, char flag, std::int32_t depth,
               std::span<const std::uint8_t> squares);
    // Insert or overwrite the whole entry with one read from a file.
    void put(std::uint64_t key, TTEntry entry);
    std::size_t size() const { return map_.size(); }
    void clear();

    // f(key, const TTEntry&) for every entry, in the table's own order.
    template <class F>
    void for_each(F&& f) const {
        for (const auto& [key, entry] : map_) f(key, entry);
    }

private:
    std::unordered_map<std::uint64_t, TTEntry> map_;
};

// The engine's one table, shared by every search, load and save.
extern TranspositionTable tt;

}  // namespace flipwise
