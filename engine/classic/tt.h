// The transposition table: position key -> what a finished search found there.
//
// The key is trusted: nothing in an entry identifies its position, so
// positions that share a key share an entry. Entries are inserted or
// overwritten whole; only pruning (remove_below) and clear() remove any.
//
// Layout, for memory: entries are 24-byte records appended to fixed-size
// chunks that never move, so growing the table never copies an entry; a
// separate open-addressing index of 32-bit slots finds them by key. A slot
// holds the entry number + 1 in its low bits (an index of 2^b slots never
// holds 2^b entries, so b bits suffice) and, above them, the next bits of the
// key's hash as a tag, so that a probe walks the index, not the records.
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

#include "engine/core/pages.h"
#include "engine/core/types.h"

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

// An entry as iteration shows it; `moves` is valid during the callback only.
struct TTEntryView {
    double value;
    char flag;
    std::int32_t depth;
    std::span<const Move> moves;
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
    // No test for an empty index: a prefetch of any address is harmless, and
    // g++ 12 drops a prefetch that sits alone under a condition.
    void prefetch(std::uint64_t key) const {
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(index_.data());
        __builtin_prefetch(reinterpret_cast<const void*>(
            base + sizeof(std::uint32_t) * (mix(key) & (slots_ - 1))));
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
    // put() unless the table already holds the key from a search at least as
    // deep: the merge rule, under which adding entries never loses depth.
    // True when the entry was taken.
    bool put_if_deeper(std::uint64_t key, double value, char flag, std::int32_t depth,
                       std::span<const Move> moves);
    // Remove every entry stored at a depth below `min_depth`; the rest keep
    // their order, and the mark goes. The number removed. Throws
    // std::bad_alloc before changing anything.
    std::size_t remove_below(std::int32_t min_depth);
    std::size_t size() const { return count_; }
    void clear();
    // Room for `more` entries beyond those held, so that storing or
    // appending them allocates nothing more. Throws std::bad_alloc; what was
    // reserved before the failure stays reserved.
    void reserve(std::size_t more);
    // How many more entries fit in what is reserved.
    std::size_t room() const;

    // Filling an empty table from a file runs on two threads: one appends
    // entries as it reads them, the other indexes those already appended.
    // Within reserved room the two touch disjoint state: append() writes the
    // records, the side map and the count; index_appended() writes the index
    // and reads the keys of entries before `to`, which the caller must have
    // seen appended (through a release/acquire pair).
    //
    // Add an entry without indexing it: lookups miss it until it is indexed.
    // Needs room(); throws std::bad_alloc, changing nothing.
    void append(std::uint64_t key, double value, char flag, std::int32_t depth,
                std::span<const Move> moves);
    // Index appended entries [from, to) in order. Stops at the first whose
    // key an earlier entry holds and returns its number; `to` when all are in.
    std::size_t index_appended(std::size_t from, std::size_t to);
    // Have the memory of records [from, from + n) mapped now, where reserved,
    // so that writing them later does not stop for page faults. Writes nothing.
    void prefault_records(std::size_t from, std::size_t n) const;
    // Settle the entries appended from `from` on, none of them indexed yet,
    // as put() would have one after another: a repeated key overwrites the
    // entry that holds it, and its own record goes.
    void settle_appended(std::size_t from);

    // Remember every entry's depth as it is now, for changed_since_mark().
    // Throws std::bad_alloc, keeping the mark it had.
    void mark();
    // Whether entry `i` (in first-stored order) was stored since mark() or
    // has since been replaced by a deeper one. What else the table holds, a
    // merge under put_if_deeper of it into a table that holds the marked
    // state would not take: these entries alone carry a merge.
    bool changed_since_mark(std::size_t i) const {
        return i >= marked_depths_.size() || record(i).depth > marked_depths_[i];
    }

    // f(key, const TTEntryView&) for every entry, in the order they were first stored.
    template <class F>
    void for_each(F&& f) const {
        for_each_where([](std::size_t) { return true; }, f);
    }
    // The same for the entries whose number passes keep(i).
    template <class Keep, class F>
    void for_each_where(Keep&& keep, F&& f) const {
        Move inline_moves[2];
        for (std::size_t i = 0; i < count_; ++i) {
            if (!keep(i)) continue;
            const Record& r = record(i);
            std::span<const Move> moves;
            if (r.n_inline == SPILLED) {
                moves = spilled_.at(static_cast<std::uint32_t>(i));
            } else {
                for (int k = 0; k < r.n_inline; ++k) inline_moves[k] = {r.squares[k] % 8, r.squares[k] / 8};
                moves = {inline_moves, r.n_inline};
            }
            f(r.key, TTEntryView{r.value, static_cast<char>(r.flag), r.depth, moves});
        }
    }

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

    Record& record(std::size_t i) {
        return static_cast<Record*>(chunks_[i >> CHUNK_BITS].data())[i & (CHUNK - 1)];
    }
    const Record& record(std::size_t i) const {
        return static_cast<const Record*>(chunks_[i >> CHUNK_BITS].data())[i & (CHUNK - 1)];
    }
    std::uint32_t* index() const { return static_cast<std::uint32_t*>(index_.data()); }
    // 32 well-mixed bits of a key: the low slot_bits_ pick the home slot, the
    // rest are the tag. Keys from a file need not be random; the multiply
    // spreads them anyway.
    static std::uint32_t mix(std::uint64_t key) {
        return static_cast<std::uint32_t>((key * 0x9e3779b97f4a7c15ULL) >> 32);
    }
    std::uint32_t entry_mask() const { return static_cast<std::uint32_t>(slots_ - 1); }
    // The index slot that holds `key`, or the empty slot where it would go.
    std::uint32_t* slot_for(std::uint64_t key) const;
    std::uint32_t slot_value(std::uint64_t key, std::size_t entry) const {
        return (mix(key) & ~entry_mask()) | static_cast<std::uint32_t>(entry + 1);
    }
    // Make room for one more entry; throws before changing anything. True
    // when the index was rebuilt (slot pointers are then stale).
    bool reserve_one();
    [[gnu::noinline]] bool make_room();  // the rare part of reserve_one()
    // The slot for `key`, with room made if it is a new key.
    std::uint32_t* slot_to_write(std::uint64_t key);
    void rebuild_index(std::size_t slots);
    // Index the entries held into `fresh`, a zeroed buffer of `slots` slots.
    void fill_index(PageBuffer fresh, std::size_t slots);
    // Write an entry at `slot` (existing or new); the moves are either
    // squares or a general list.
    void write(std::uint32_t* slot, std::uint64_t key, double value, char flag, std::int32_t depth,
               std::span<const std::uint8_t> squares, std::span<const Move> general,
               bool spill);
    // Write entry `i`'s record (i == count_ for a new one) and its side-map
    // moves; throws before changing anything.
    void write_record(std::uint32_t i, bool is_new, std::uint64_t key, double value, char flag,
                      std::int32_t depth, std::span<const std::uint8_t> squares,
                      std::span<const Move> general, bool spill);
    // Entry `to` takes over entry `from`'s record and moves.
    void take_over(std::size_t to, std::size_t from);
    void copy_moves(std::size_t i, MoveList& out) const;

    std::vector<PageBuffer> chunks_;
    PageBuffer index_;
    std::size_t slots_ = 0;  // power of two up to 2^32, or 0 before the first entry
    std::size_t count_ = 0;
    std::unordered_map<std::uint32_t, MoveList> spilled_;  // entry number -> moves
    std::vector<std::int32_t> marked_depths_;  // by entry number, from mark()
};

// The engine's one table, shared by every search, load and save.
extern TranspositionTable tt;

}  // namespace flipwise
