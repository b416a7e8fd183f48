// The player's midgame search: iterative deepening, principal-variation
// alpha-beta over the player's evaluation (evaluator.h), under the full rules
// (a side without a move passes; when neither side can move the game is over
// and scored exactly). Beside the engine's own search, not instead of it: it
// has its own table and never touches the engine's shared one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "engine/core/bitboard.h"
#include "engine/player/evaluator.h"
#include "engine/player/probcut.h"
#include "engine/core/search_control.h"
#include "engine/core/types.h"

namespace flipwise::player {

// Scores are in hundredths of a disc; a finished game scores its exact disc
// difference (empties to the winner) times 100, beyond any evaluation.
inline constexpr int SCORE_UNIT = 100;

struct PlaySearchResult {
    int score;       // the best move's value for the side to move, in SCORE_UNITs
    MoveList moves;  // every move proven to reach `score` at `depth` (but see play_search); empty: the side must pass
    int depth;       // the deepest depth completed
    bool exact;      // the depth reached every line's end: `score` is the game's result
    // The line expected from here: the first of `moves`, then the best move
    // the search's table holds for each position after it, as far as the
    // table goes (at most `depth` moves), up to the first pass.
    MoveList principal_variation;
};

// Told each depth's result as it completes, with its line; false ends
// the deepening there. A time manager decides by it whether one more depth
// is worth its time.
using DepthDone = std::function<bool(const PlaySearchResult&)>;

// Search `own` to move against `opp` by iterative deepening up to `max_depth`
// (unlimited without) until `control` stops it; the answer of the deepest
// depth completed, unless the depth under way had proven another move better
// than that answer's first: then that move alone, with its value at the
// depth under way (`depth` stays the one completed). Depth 1 always completes (it checks nothing); SearchStopped
// escapes only from there, were the control to stop it anyway. Throws
// std::invalid_argument for a finished game or overlapping masks. With
// `probcut`, nodes that stop short of the game's end may be cut by its
// predictions (probcut.h); an exact result is the same with or without.
// `threads` search side by side, sharing the table (the caller's thread one
// of them); without probcut the score at a depth is the same for any number.
// A stop of `control` stops them all. `on_depth`, when given, hears of every
// depth but the last one possible, on the caller's thread.
PlaySearchResult play_search(Bits own, Bits opp, std::optional<int> max_depth, SearchControl& control,
                             player::Evaluator evaluate, const ProbCut* probcut = nullptr, int threads = 1,
                             const DepthDone& on_depth = {});

}  // namespace flipwise::player
