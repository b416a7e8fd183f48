// The table count of the last empty square's flips against the walk of
// flips_of(), on every square: the short diagonals near the corners and the
// edges are where a line table goes wrong.
#include <gtest/gtest.h>

#include <random>

#include "engine/core/bitboard.h"
#include "engine/solver/last_flips.h"

namespace flipwise {
namespace {

TEST(LastFlips, CountsWhatTheWalkTurnsOnEverySquare) {
    std::mt19937_64 rng(7);
    for (int sq = 0; sq < 64; ++sq) {
        const Bits empty = square_bit(sq);
        // Random fills, and the fills where one side holds all but a few
        // squares (long runs on every line).
        for (int i = 0; i < 2000; ++i) {
            Bits own = rng() & ~empty;
            if (i % 4 == 1) own &= rng() & rng();
            if (i % 4 == 2) own |= ~(rng() | rng());
            own &= ~empty;
            const Bits opp = ~own & ~empty;
            ASSERT_EQ(solver::last_flips(sq, own), count(flips_of(sq, own, opp))) << "square " << sq << " own " << own;
            ASSERT_EQ(solver::last_flips(sq, opp), count(flips_of(sq, opp, own))) << "square " << sq << " own " << own;
        }
    }
}

}  // namespace
}  // namespace flipwise
