// The transposition table: position key -> what a finished search found there.
//
// The key is trusted: nothing in an entry identifies its position, so
// positions that share a key share an entry. Entries are inserted or
// overwritten whole and never removed; only clear() empties the table.
//
// Layout, for memory: entries are 24-byte records appended to fixed-size
// chunks that never move, so growing the table never copies an entry; a
// separate open-addressing index of 32-bit entry numbers finds them by key.
// Almost every searched node has one or two best moves, kept inline as
// square numbers; longer lists, and moves read from a file that are not
// squares of the board, live in a side map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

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
    // A hint that `key` is about to be probed: start fetching its index slot.
    void prefetch(std::uint64_t key) const {
        if (slots_) __builtin_prefetch(&index_[home(key)]);
    }
    // A copy of the entry's moves; empty when there is no entry.
    MoveList moves(std::uint64_t key) const;
    // Insert or overwrite the whole entry; `squares` are row*8 + col.
    void store(std::uint64_t key, double value, char flag, std::int32_t depth,
               std::span<const std::uint8_t> squares);
    // Insert or overwrite the whole entry with one read from a file: any
    // coordinates, any number of moves, kept exactly.
    void put(std::uint64_t key, double value, char flag, std::int32_t depth,
             std::span<const Move> moves);
    void put(std::uint64_t key, const TTEntry& e) { put(key, e.value, e.flag, e.depth, e.moves); }
    std::size_t size() const { return count_; }
    void clear();

    // f(key, const TTEntry&) for every entry, in the order they were first stored.
    template <class F>
    void for_each(F&& f) const {
        TTEntry e{0.0, 0, 0, {}};
        for (std::size_t i = 0; i < count_; ++i) {
            const Record& r = record(i);
            e.value = r.value;
            e.flag = static_cast<char>(r.flag);
            e.depth = r.depth;
            copy_moves(i, e.moves);
            f(r.key, e);
        }
    }

    // Bytes held, for the benchmark's figures.
    std::size_t memory_bytes() const;

private:
    struct Record {
        std::uint64_t key;
        double value;
        std::int32_t depth;
        std::uint8_t flag;
        std::uint8_t n_inline;  // 0..2 squares below, or SPILLED
        std::uint8_t squares[2];
    };
    static_assert(sizeof(Record) == 24);
    static constexpr std::uint8_t SPILLED = 0xff;
    static constexpr int CHUNK_BITS = 16;
    static constexpr std::size_t CHUNK = std::size_t{1} << CHUNK_BITS;
    static constexpr std::uint32_t EMPTY_SLOT = 0;  // index slots hold entry number + 1

    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };

    Record& record(std::size_t i) { return chunks_[i >> CHUNK_BITS][i & (CHUNK - 1)]; }
    const Record& record(std::size_t i) const { return chunks_[i >> CHUNK_BITS][i & (CHUNK - 1)]; }
    // The index slot that holds `key`, or the empty slot where it would go.
    std::uint32_t* slot_for(std::uint64_t key) const;
    std::size_t home(std::uint64_t key) const {
        // Keys from a file need not be random; a multiply spreads them anyway.
        return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 32) & (slots_ - 1);
    }
    // Make room for one more entry; throws before changing anything.
    void reserve_one();
    void rebuild_index(std::size_t slots);
    // Write an entry at `slot` (existing or new); the moves are either
    // squares or a general list.
    void write(std::uint32_t* slot, std::uint64_t key, double value, char flag, std::int32_t depth,
               std::span<const std::uint8_t> squares, std::span<const Move> general,
               bool spill);
    void copy_moves(std::size_t i, MoveList& out) const;

    std::vector<std::unique_ptr<Record[]>> chunks_;
    std::unique_ptr<std::uint32_t[], FreeDeleter> index_;
    std::size_t slots_ = 0;  // power of two, or 0 before the first entry
    std::size_t count_ = 0;
    std::unordered_map<std::uint32_t, MoveList> spilled_;  // entry number -> moves
};

// The engine's one table, shared by every search, load and save.
extern TranspositionTable tt;

}  // namespace flipwise
