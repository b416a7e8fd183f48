/*
 * Plays random games from one position into flat arrays, tracking the mover's colour beside the
 * side-relative position so that final discs can be counted by colour.
 */
#include "engine/core/random_games.h"

namespace flipwise {

void GameRecords::clear() {
    squares.clear();
    ends.clear();
    black.clear();
    white.clear();
}

int RandomGames::choose(Bits moves) {
    const auto n = static_cast<unsigned>(std::popcount(moves));
    // Scales the 64-bit draw to 0..n-1: with n = 4, a draw of 2^63 gives k = 2. Needs a non-empty
    // set, which play() ensures.
    auto k = static_cast<unsigned>((static_cast<unsigned __int128>(rng_()) * n) >> 64);
    for (; k; --k) moves &= moves - 1;
    return first_square(moves);
}

void RandomGames::play(Bits black, Bits white, bool black_to_move, std::size_t games,
                       GameRecords& out) {
    for (std::size_t g = 0; g < games; ++g) {
        Position pos = black_to_move ? Position{black, white} : Position{white, black};
        bool black_moves = black_to_move;
        for (;;) {
            Bits moves = pos.moves();
            if (moves == 0) {
                // A pass adds nothing to `squares`; position and colour flip together, so the
                // counts below stay right even when the game ends here.
                pos = pos.passed();
                black_moves = !black_moves;
                moves = pos.moves();
                if (moves == 0) break;
            }
            const int sq = choose(moves);
            out.squares.push_back(static_cast<std::uint8_t>(sq));
            pos = pos.play(sq);
            black_moves = !black_moves;
        }
        out.ends.push_back(out.squares.size());
        const Bits b = black_moves ? pos.own : pos.opp;
        const Bits w = black_moves ? pos.opp : pos.own;
        out.black.push_back(static_cast<std::uint8_t>(std::popcount(b)));
        out.white.push_back(static_cast<std::uint8_t>(std::popcount(w)));
    }
}

}  // namespace flipwise
