// Uniformly random games: at each turn every legal move is equally likely,
// a side without a move passes, and a game ends when neither side can move.
// The same seed gives the same games on every platform: the generator is
// MT19937-64 with its standard seeding and the choice among k moves is the
// high 64 bits of a 64x64-bit product, both fixed by their definitions.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine/core/position.h"

namespace flipwise {

struct GameRecords {
    std::vector<std::uint8_t> squares;  // every game's moves (row * 8 + col), one game after another
    std::vector<std::size_t> ends;      // one past each game's last move in `squares`
    std::vector<std::uint8_t> black;    // each game's final disc counts
    std::vector<std::uint8_t> white;

    void clear();
};

class RandomGames {
public:
    explicit RandomGames(std::uint64_t seed) : rng_(seed) {}

    // Play `games` games from `start` (black's discs, white's, and whether
    // black is to move), appending them to `out`. Successive calls continue
    // the same stream of choices.
    void play(Bits black, Bits white, bool black_to_move, std::size_t games, GameRecords& out);

private:
    // One of the set squares of `moves`, each equally likely.
    int choose(Bits moves);

    std::mt19937_64 rng_;
};

}  // namespace flipwise
