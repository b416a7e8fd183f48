/*
 * Keeps search results in records that are only appended or overwritten, found through a separate
 * index of 32-bit slots. A store finds the key's slot, makes room if the key is new, fills the
 * record and only then publishes it in the slot; lookups walk the same slots and read the record.
 * A slot joins the hash bits above the index mask to the entry number plus one, so changing the
 * index size means rebuilding every slot, and a slot pointer is good only until then.
 */
#include "engine/tt.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <utility>

namespace flipwise {

TranspositionTable tt;

namespace {

constexpr std::size_t FIRST_SLOTS = 1024;
constexpr std::size_t MAX_SLOTS = std::size_t{1} << 32;  // slots are 32 bits wide

bool is_square(const Move& m) { return m.col >= 0 && m.col < 8 && m.row >= 0 && m.row < 8; }

}  // namespace

// The hot helpers are inline: a probe or store is a handful of instructions
// around one or two cache misses, and call overhead would be a fair share.
[[gnu::always_inline]] inline std::uint32_t* TranspositionTable::slot_for(std::uint64_t key) const {
    const std::uint32_t h = mix(key);
    const std::uint32_t low = entry_mask();
    const std::uint32_t tag = h & ~low;
    std::uint32_t* const slots = index();
    // The walk ends because the load limit leaves empty slots. It wraps at the end of the index.
    for (std::size_t s = h & low;; s = (s + 1) & low) {
        std::uint32_t* slot = &slots[s];
        if (*slot == EMPTY_SLOT) return slot;
        // The tag turns away most other keys without touching their records; equal tags can still
        // belong to different keys, so the full key decides.
        if ((*slot & ~low) == tag && record((*slot & low) - 1).key == key) return slot;
    }
}

std::optional<TTBound> TranspositionTable::probe(std::uint64_t key) const {
    // Before the first entry there may be no index to walk.
    if (count_ == 0) return std::nullopt;
    const std::uint32_t slot = *slot_for(key);
    if (slot == EMPTY_SLOT) return std::nullopt;
    const Record& r = record((slot & entry_mask()) - 1);
    return TTBound{r.value, static_cast<char>(r.flag), r.depth};
}

MoveList TranspositionTable::moves(std::uint64_t key) const {
    MoveList out;
    if (count_ == 0) return out;
    const std::uint32_t slot = *slot_for(key);
    if (slot != EMPTY_SLOT) copy_moves((slot & entry_mask()) - 1, out);
    return out;
}

void TranspositionTable::copy_moves(std::size_t i, MoveList& out) const {
    const Record& r = record(i);
    out.clear();
    if (r.n_inline == SPILLED) {
        const MoveList& spilled = spilled_.at(static_cast<std::uint32_t>(i));
        out.assign(spilled.begin(), spilled.end());
        return;
    }
    // Undoes row * 8 + col: square 19 becomes column 3, row 2.
    for (int k = 0; k < r.n_inline; ++k) out.push_back({r.squares[k] % 8, r.squares[k] / 8});
}

void TranspositionTable::rebuild_index(std::size_t slots) {
    // All slots empty. Probes land anywhere in the index: huge pages.
    PageBuffer fresh(slots * sizeof(std::uint32_t), true);
    // Replaced only once the new buffer exists, so a failed allocation leaves the old index
    // usable.
    index_ = std::move(fresh);
    slots_ = slots;
    const std::uint32_t low = entry_mask();
    std::uint32_t* const index_slots = index();
    for (std::size_t i = 0; i < count_; ++i) {
        const std::uint64_t key = record(i).key;
        // Keys are reread from the records because a slot keeps only part of the hash. They are
        // distinct, so the first empty slot will do without comparing keys.
        std::size_t s = mix(key) & low;
        while (index_slots[s] != EMPTY_SLOT) s = (s + 1) & low;
        index_slots[s] = slot_value(key, i);
    }
}

// Sizes the index ahead for `more` entries, sparing repeated rebuilds; chunks are still added as
// entries arrive. On an empty table, 1000 entries need 2048 slots, since 4000 exceeds 1024 * 3 but
// not 2048 * 3.
void TranspositionTable::reserve(std::size_t more) {
    std::size_t slots = slots_ ? slots_ : FIRST_SLOTS;
    while ((count_ + more) * 4 > slots * 3 && slots < MAX_SLOTS) slots *= 2;
    if (slots != slots_) rebuild_index(slots);
}

[[gnu::always_inline]] inline bool TranspositionTable::reserve_one() {
    // The second test matters when a chunk was added but the index rebuild after it threw: the
    // chunk is already there and must not be added again.
    const bool chunk_full = (count_ & (CHUNK - 1)) == 0 && (count_ >> CHUNK_BITS) == chunks_.size();
    // Linear probing stays short below three quarters full.
    const bool index_full = slots_ == 0 || (count_ + 1) * 4 > slots_ * 3;
    return (chunk_full || index_full) && make_room();
}

// Returns true when the index was rebuilt, which tells the caller that its slot pointer is stale.
// With 1024 slots, the 769th entry triggers the doubling.
bool TranspositionTable::make_room() {
    if (count_ >= std::numeric_limits<std::uint32_t>::max() - 1) throw std::bad_alloc();
    if ((count_ & (CHUNK - 1)) == 0 && (count_ >> CHUNK_BITS) == chunks_.size()) {
        chunks_.reserve(chunks_.size() + 1);
        chunks_.emplace_back(CHUNK * sizeof(Record));
    }
    if (slots_ == 0 || (count_ + 1) * 4 > slots_ * 3) {
        if (slots_ == MAX_SLOTS) throw std::bad_alloc();
        rebuild_index(slots_ == 0 ? FIRST_SLOTS : slots_ * 2);
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline void TranspositionTable::write(
    std::uint32_t* slot, std::uint64_t key, double value, char flag, std::int32_t depth,
    std::span<const std::uint8_t> squares, std::span<const Move> general, bool spill) {
    const bool is_new = *slot == EMPTY_SLOT;
    const auto i = static_cast<std::uint32_t>(is_new ? count_ : (*slot & entry_mask()) - 1);
    // Everything that can fail happens before the entry changes.
    if (spill) {
        MoveList moves(general.begin(), general.end());
        for (const std::uint8_t sq : squares) moves.push_back({sq % 8, sq / 8});
        spilled_.insert_or_assign(i, std::move(moves));
    } else if (!is_new && record(i).n_inline == SPILLED) {
        // The new moves fit inline, so the old list would otherwise linger in the side map.
        spilled_.erase(i);
    }
    Record& r = record(i);
    r.key = key;
    r.value = value;
    r.depth = depth;
    r.flag = static_cast<std::uint8_t>(flag);
    if (spill) {
        r.n_inline = SPILLED;
    } else {
        const std::size_t n = std::min<std::size_t>(squares.size(), 2);  // 2 at most here
        r.n_inline = static_cast<std::uint8_t>(n);
        for (std::size_t k = 0; k < n; ++k) r.squares[k] = squares[k];
    }
    // Counting the entry last means a throw above leaves the slot empty and the number free for
    // the next store.
    if (is_new) {
        *slot = slot_value(key, i);
        ++count_;
    }
}

[[gnu::always_inline]] inline std::uint32_t* TranspositionTable::slot_to_write(std::uint64_t key) {
    // An existing key returns before any room is made, so overwriting never grows the table.
    std::uint32_t* slot = count_ ? slot_for(key) : nullptr;
    if (slot && *slot != EMPTY_SLOT) return slot;
    // A new entry: the slot found stays valid unless the index is rebuilt.
    return reserve_one() || !slot ? slot_for(key) : slot;
}

void TranspositionTable::store(std::uint64_t key, double value, char flag, std::int32_t depth,
                               std::span<const std::uint8_t> squares) {
    write(slot_to_write(key), key, value, flag, depth, squares, {}, squares.size() > 2);
}

void TranspositionTable::put(std::uint64_t key, double value, char flag, std::int32_t depth,
                             std::span<const Move> moves) {
    // Moves that are squares of the board and few enough go inline; anything
    // else is kept exactly as read.
    std::uint8_t squares[2] = {0, 0};
    // Off-board moves cannot go inline: column 8, row 0 would encode as 8 and come back as column
    // 0, row 1.
    const bool fits = moves.size() <= 2 && std::all_of(moves.begin(), moves.end(), is_square);
    if (fits)
        for (std::size_t k = 0; k < moves.size(); ++k)
            squares[k] = static_cast<std::uint8_t>(moves[k].row * 8 + moves[k].col);
    std::uint32_t* slot = slot_to_write(key);
    if (fits) write(slot, key, value, flag, depth, {squares, moves.size()}, {}, false);
    else write(slot, key, value, flag, depth, {}, moves, true);
}

void TranspositionTable::clear() {
    // Give the memory back, not just the entries.
    decltype(chunks_)().swap(chunks_);
    index_ = PageBuffer();
    // Zero slots make the next store build a fresh index.
    slots_ = 0;
    count_ = 0;
    decltype(spilled_)().swap(spilled_);
}

}  // namespace flipwise
