// The score of a finished game.
#pragma once

#include "engine/core/bitboard.h"

namespace flipwise {

// The final disc difference, `own`'s view, the empty squares going to the
// winner (none to either side in a draw).
FLIPWISE_INLINE constexpr int final_score(Bits own, Bits opp) {
    const int mine = count(own);
    const int theirs = count(opp);
    const int diff = mine - theirs;
    const int empties = 64 - mine - theirs;
    return diff > 0 ? diff + empties : diff < 0 ? diff - empties : 0;
}

}  // namespace flipwise
