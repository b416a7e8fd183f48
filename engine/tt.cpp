#include "engine/tt.h"

#include <utility>

namespace flipwise {

TranspositionTable tt;

std::optional<TTBound> TranspositionTable::probe(std::uint64_t key) const {
    const auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return TTBound{it->second.value, it->second.flag, it->second.depth};
}

MoveList TranspositionTable::moves(std::uint64_t key) const {
    const auto it = map_.find(key);
    return it == map_.end() ? MoveList{} : it->second.moves;
}

void TranspositionTable::store(std::uint64_t key, double value, char flag, std::int32_t depth,
                               std::span<const std::uint8_t> squares) {
    MoveList moves;
    moves.reserve(squares.size());
    for (const std::uint8_t sq : squares) moves.push_back({sq % 8, sq / 8});
    put(key, TTEntry{value, flag, depth, std::move(moves)});
}

void TranspositionTable::put(std::uint64_t key, TTEntry entry) {
    map_.insert_or_assign(key, std::move(entry));
}

void TranspositionTable::clear() {
    // Release the buckets too, not just the entries.
    std::unordered_map<std::uint64_t, TTEntry>().swap(map_);
}

}  // namespace flipwise
