// The move-ordering tools the searches draw from. Each search keeps its own
// keys (its evaluation, its fastest-first count); the sorting is here.
#pragma once

#include <array>
#include <utility>

#include "engine/core/bitboard.h"

namespace flipwise {

// Put `item` into the ordered out[0, n), ahead of every item for which
// `item_first(other)` holds: equal items, for which it does not, keep the
// order they came in. Lists are short: insertion is the fastest sort for
// them. (The predicate sees only the other item: the caller keeps the new
// item's key in hand, not behind a load the stores here could alias.)
template <class T, class ItemFirst>
FLIPWISE_INLINE void insert_ordered(std::array<T, 64>& out, int n, const T& item, ItemFirst item_first) {
    int j = n;
    for (; j > 0 && item_first(out[j - 1]); --j) out[j] = out[j - 1];
    out[j] = item;
}

// Bring the first of list[i, n) by `before` to i: where a cut usually comes
// after a move or two, choosing one move at a time beats sorting them all.
template <class T, class Before>
FLIPWISE_INLINE void pick_next(std::array<T, 64>& list, int i, int n, Before before) {
    int top = i;
    for (int j = i + 1; j < n; ++j)
        if (before(list[j], list[top])) top = j;
    std::swap(list[i], list[top]);
}

}  // namespace flipwise
