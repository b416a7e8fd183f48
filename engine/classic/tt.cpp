#include "engine/classic/tt.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace flipwise {

TranspositionTable tt;

namespace {

constexpr std::size_t FIRST_SLOTS = 1024;
constexpr std::size_t MAX_SLOTS = std::size_t{1} << 32;  // slots are 32 bits wide
// Entry numbers + 1 fit in a slot below the empty value's wrap-around.
constexpr std::size_t MAX_ENTRIES = std::numeric_limits<std::uint32_t>::max() - 1;

bool is_square(const Move& m) { return m.col >= 0 && m.col < 8 && m.row >= 0 && m.row < 8; }

}  // namespace

// The hot helpers are inline: a probe or store is a handful of instructions
// around one or two cache misses, and call overhead would be a fair share.
[[gnu::always_inline]] inline std::uint32_t* TranspositionTable::slot_for(std::uint64_t key) const {
    const std::uint32_t h = mix(key);
    const std::uint32_t low = entry_mask();
    const std::uint32_t tag = h & ~low;
    std::uint32_t* const slots = index();
    for (std::size_t s = h & low;; s = (s + 1) & low) {
        std::uint32_t* slot = &slots[s];
        if (*slot == EMPTY_SLOT) return slot;
        if ((*slot & ~low) == tag && record((*slot & low) - 1).key == key) return slot;
    }
}

std::optional<TTBound> TranspositionTable::probe(std::uint64_t key) const {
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
    for (int k = 0; k < r.n_inline; ++k) out.push_back({r.squares[k] % 8, r.squares[k] / 8});
}

void TranspositionTable::rebuild_index(std::size_t slots) {
    // All slots empty. Probes land anywhere in the index: huge pages.
    fill_index(PageBuffer(slots * sizeof(std::uint32_t), true), slots);
}

void TranspositionTable::fill_index(PageBuffer fresh, std::size_t slots) {
    index_ = std::move(fresh);
    slots_ = slots;
    const std::uint32_t low = entry_mask();
    std::uint32_t* const index_slots = index();
    for (std::size_t i = 0; i < count_; ++i) {
        const std::uint64_t key = record(i).key;
        std::size_t s = mix(key) & low;
        while (index_slots[s] != EMPTY_SLOT) s = (s + 1) & low;
        index_slots[s] = slot_value(key, i);
    }
}

void TranspositionTable::reserve(std::size_t more) {
    more = std::min(more, MAX_ENTRIES - count_);
    std::size_t slots = slots_ ? slots_ : FIRST_SLOTS;
    while ((count_ + more) * 4 > slots * 3 && slots < MAX_SLOTS) slots *= 2;
    if (slots != slots_) rebuild_index(slots);
    const std::size_t chunks = (count_ + more + CHUNK - 1) >> CHUNK_BITS;
    chunks_.reserve(chunks);
    while (chunks_.size() < chunks) chunks_.emplace_back(CHUNK * sizeof(Record));
}

std::size_t TranspositionTable::room() const {
    const std::size_t cap = std::min({chunks_.size() * CHUNK, slots_ * 3 / 4, MAX_ENTRIES});
    return cap > count_ ? cap - count_ : 0;
}

[[gnu::always_inline]] inline bool TranspositionTable::reserve_one() {
    const bool chunk_full = (count_ & (CHUNK - 1)) == 0 && (count_ >> CHUNK_BITS) == chunks_.size();
    // Linear probing stays short below three quarters full.
    const bool index_full = slots_ == 0 || (count_ + 1) * 4 > slots_ * 3;
    return (chunk_full || index_full) && make_room();
}

bool TranspositionTable::make_room() {
    if (count_ >= MAX_ENTRIES) throw std::bad_alloc();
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

[[gnu::always_inline]] inline void TranspositionTable::write_record(
    std::uint32_t i, bool is_new, std::uint64_t key, double value, char flag, std::int32_t depth,
    std::span<const std::uint8_t> squares, std::span<const Move> general, bool spill) {
    // Everything that can fail happens before the entry changes.
    if (spill) {
        MoveList moves(general.begin(), general.end());
        for (const std::uint8_t sq : squares) moves.push_back({sq % 8, sq / 8});
        spilled_.insert_or_assign(i, std::move(moves));
    } else if (!is_new && record(i).n_inline == SPILLED) {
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
}

[[gnu::always_inline]] inline void TranspositionTable::write(
    std::uint32_t* slot, std::uint64_t key, double value, char flag, std::int32_t depth,
    std::span<const std::uint8_t> squares, std::span<const Move> general, bool spill) {
    const bool is_new = *slot == EMPTY_SLOT;
    const auto i = static_cast<std::uint32_t>(is_new ? count_ : (*slot & entry_mask()) - 1);
    write_record(i, is_new, key, value, flag, depth, squares, general, spill);
    if (is_new) {
        *slot = slot_value(key, i);
        ++count_;
    }
}

[[gnu::always_inline]] inline std::uint32_t* TranspositionTable::slot_to_write(std::uint64_t key) {
    std::uint32_t* slot = count_ ? slot_for(key) : nullptr;
    if (slot && *slot != EMPTY_SLOT) return slot;
    // A new entry: the slot found stays valid unless the index is rebuilt.
    return reserve_one() || !slot ? slot_for(key) : slot;
}

void TranspositionTable::store(std::uint64_t key, double value, char flag, std::int32_t depth,
                               std::span<const std::uint8_t> squares) {
    write(slot_to_write(key), key, value, flag, depth, squares, {}, squares.size() > 2);
}

namespace {

// Moves that are squares of the board and few enough go inline as square
// numbers; anything else is kept exactly as read.
bool as_squares(std::span<const Move> moves, std::uint8_t (&squares)[2]) {
    if (moves.size() > 2 || !std::all_of(moves.begin(), moves.end(), is_square)) return false;
    for (std::size_t k = 0; k < moves.size(); ++k)
        squares[k] = static_cast<std::uint8_t>(moves[k].row * 8 + moves[k].col);
    return true;
}

}  // namespace

void TranspositionTable::put(std::uint64_t key, double value, char flag, std::int32_t depth,
                             std::span<const Move> moves) {
    std::uint8_t squares[2] = {0, 0};
    const bool fits = as_squares(moves, squares);
    std::uint32_t* slot = slot_to_write(key);
    if (fits) write(slot, key, value, flag, depth, {squares, moves.size()}, {}, false);
    else write(slot, key, value, flag, depth, {}, moves, true);
}

bool TranspositionTable::put_if_deeper(std::uint64_t key, double value, char flag,
                                       std::int32_t depth, std::span<const Move> moves) {
    // Deeper by the search's own rule: an entry answers probes of its depth
    // and below, so the deeper one answers everything the other would.
    // One index walk for both the test and the write: merges are long.
    std::uint32_t* slot = count_ ? slot_for(key) : nullptr;
    const bool held = slot && *slot != EMPTY_SLOT;
    if (held && record((*slot & entry_mask()) - 1).depth >= depth) return false;
    if (!held) slot = reserve_one() || !slot ? slot_for(key) : slot;
    std::uint8_t squares[2] = {0, 0};
    if (as_squares(moves, squares)) write(slot, key, value, flag, depth, {squares, moves.size()}, {}, false);
    else write(slot, key, value, flag, depth, {}, moves, true);
    return true;
}

std::size_t TranspositionTable::remove_below(std::int32_t min_depth) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) kept += record(i).depth >= min_depth;
    if (kept == count_) return 0;
    const std::size_t removed = count_ - kept;
    if (kept == 0) {
        clear();
        return removed;
    }
    // The smaller index is allocated first, so that a failure changes nothing.
    std::size_t slots = FIRST_SLOTS;
    while (kept * 4 > slots * 3) slots *= 2;
    PageBuffer fresh(slots * sizeof(std::uint32_t), true);

    std::size_t to = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (record(i).depth < min_depth) {
            if (record(i).n_inline == SPILLED) spilled_.erase(static_cast<std::uint32_t>(i));
            continue;
        }
        if (to != i) take_over(to, i);
        ++to;
    }
    count_ = kept;
    decltype(marked_depths_)().swap(marked_depths_);  // entry numbers have moved
    // The emptied chunks go back.
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>((kept + CHUNK - 1) >> CHUNK_BITS),
                  chunks_.end());
    fill_index(std::move(fresh), slots);
    return removed;
}

void TranspositionTable::append(std::uint64_t key, double value, char flag, std::int32_t depth,
                                std::span<const Move> moves) {
    // Growing here would move what the indexing thread reads.
    if (room() == 0) throw std::length_error("append beyond the reserved room");
    std::uint8_t squares[2] = {0, 0};
    const auto i = static_cast<std::uint32_t>(count_);
    if (as_squares(moves, squares)) write_record(i, true, key, value, flag, depth, {squares, moves.size()}, {}, false);
    else write_record(i, true, key, value, flag, depth, {}, moves, true);
    ++count_;
}

std::size_t TranspositionTable::index_appended(std::size_t from, std::size_t to) {
    constexpr std::size_t AHEAD = 16;  // slots fetched this many entries before they are written
    for (std::size_t i = from; i < to; ++i) {
        if (i + AHEAD < to) prefetch(record(i + AHEAD).key);
        const std::uint64_t key = record(i).key;
        std::uint32_t* const slot = slot_for(key);
        if (*slot != EMPTY_SLOT) return i;
        *slot = slot_value(key, i);
    }
    return to;
}

void TranspositionTable::prefault_records(std::size_t from, std::size_t n) const {
    const std::size_t end = std::min(from + n, chunks_.size() * CHUNK);
    while (from < end) {
        const std::size_t chunk_end = std::min(end, (from | (CHUNK - 1)) + 1);
        prefault(&record(from), (chunk_end - from) * sizeof(Record));
        from = chunk_end;
    }
}

void TranspositionTable::settle_appended(std::size_t from) {
    // One pass: each entry either overwrites the one holding its key or moves
    // down over the records dropped so far, so every indexed number is final.
    std::size_t kept = from;
    for (std::size_t i = from; i < count_; ++i) {
        const std::uint64_t key = record(i).key;
        std::uint32_t* const slot = slot_for(key);
        if (*slot != EMPTY_SLOT) {
            take_over((*slot & entry_mask()) - 1, i);
        } else {
            if (kept != i) take_over(kept, i);
            *slot = slot_value(key, kept);
            ++kept;
        }
    }
    count_ = kept;
}

void TranspositionTable::take_over(std::size_t to, std::size_t from) {
    // Moving a side-map node to a new key allocates nothing.
    if (record(to).n_inline == SPILLED) spilled_.erase(static_cast<std::uint32_t>(to));
    if (record(from).n_inline == SPILLED) {
        auto node = spilled_.extract(static_cast<std::uint32_t>(from));
        node.key() = static_cast<std::uint32_t>(to);
        spilled_.insert(std::move(node));
    }
    record(to) = record(from);
}

void TranspositionTable::mark() {
    std::vector<std::int32_t> depths(count_);
    for (std::size_t i = 0; i < count_; ++i) depths[i] = record(i).depth;
    marked_depths_ = std::move(depths);
}

void TranspositionTable::clear() {
    decltype(marked_depths_)().swap(marked_depths_);
    // Give the memory back, not just the entries.
    decltype(chunks_)().swap(chunks_);
    index_ = PageBuffer();
    slots_ = 0;
    count_ = 0;
    decltype(spilled_)().swap(spilled_);
}

}  // namespace flipwise
