// Tunables of the endgame solver: where each of its techniques starts to pay.
// Counts are empty squares of the node; the answers never depend on them,
// only the time taken.
#pragma once

namespace flipwise::solver {

// At this many empties or fewer: the last moves, played straight from the
// list of empty squares, without generating moves.
inline constexpr int LAST_MOVES = 4;

// From here on a node sorts its moves, fastest first (fewest replies), and
// searches the first with a full window, the rest with a null window.
inline constexpr int SORTED_MIN_EMPTIES = 6;

// From here on a node adds to each move's fastest-first key a search of
// PROBE_DEPTH plies below it (a second ply costs more than it saves).
inline constexpr int PROBE_MIN_EMPTIES = 15;
inline constexpr int PROBE_DEPTH = 1;

// From here on a node keeps its bounds and best move in the solve's table.
inline constexpr int TABLE_MIN_EMPTIES = 7;

// The stability ceiling is looked for only from this alpha up. Every alpha
// now: the count is skipped anyway when the opponent has too few discs for
// it to matter, and it pays even low in the window.
inline constexpr int STABILITY_MIN_ALPHA = -64;

// The solve's table: 2^bits entries, scaled to the position, within these.
// At most 8 MB: a larger table keeps a few more positions but its misses
// (cache and page table) cost more than they save.
inline constexpr int TABLE_MIN_BITS = 12;
inline constexpr int TABLE_MAX_BITS = 18;

}  // namespace flipwise::solver
