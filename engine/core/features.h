// Features of a position more than one evaluation or move ordering reads.
#pragma once

#include "engine/core/bitboard.h"

namespace flipwise {

// Potential mobility: the empty squares next to `discs`, where their owner's
// opponent may find moves later.
FLIPWISE_INLINE constexpr int potential_mobility(Bits discs, Bits empty) { return count(adjacent(discs) & empty); }

}  // namespace flipwise
