// Tunables of the endgame solver: where each of its techniques starts to pay.
// Counts are empty squares of the node; the answers never depend on them,
// only the time taken.
#pragma once

#include <cstdlib>
inline int fw_env(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

namespace flipwise::solver {

// At this many empties or fewer: the last moves, played straight from the
// list of empty squares, without generating moves.
inline constexpr int LAST_MOVES = 4;

// From here on a node sorts its moves, fastest first (fewest replies), and
// searches the first with a full window, the rest with a null window.
inline constexpr int SORTED_MIN_EMPTIES = 6;

// From here on a node adds to each move's fastest-first key a search of
// PROBE_DEPTH plies below it (a second ply costs more than it saves).
inline const int PROBE_MIN_EMPTIES = fw_env("FW_PROBEMIN", 15);
inline constexpr int PROBE_DEPTH = 1;

// With the player's pattern weights, from here on a node orders its moves
// by a search of PATTERN_DEPTH plies on that evaluation (one more from
// PATTERN_DEEPER_EMPTIES), each disc of it weighing PATTERN_WEIGHT in the
// fastest-first key (where a reply move weighs 8).
inline const int PATTERN_MIN_EMPTIES = fw_env("FW_PMIN", 16);
inline const int PATTERN_DEEPER_EMPTIES = fw_env("FW_PDEEP", 20);
inline const int PATTERN_DEPTH = fw_env("FW_PDEPTH", 1);
inline const int PATTERN_WEIGHT = fw_env("FW_PW", 16);

// From here on a node keeps its bounds and best move in the solve's table.
inline constexpr int TABLE_MIN_EMPTIES = 7;

// The stability ceiling is looked for only from this alpha up. Every alpha
// now: the count is skipped anyway when the opponent has too few discs for
// it to matter, and it pays even low in the window.
inline constexpr int STABILITY_MIN_ALPHA = -64;

// On several threads, from here on a node's later moves may go to idle
// threads once its first is searched.
inline const int SPLIT_MIN_EMPTIES = fw_env("FW_SPLIT", 14);

// The solve's table: 2^bits entries, scaled to the position, within these.
// At most 8 MB: a larger table keeps a few more positions but its misses
// (cache and page table) cost more than they save.
inline constexpr int TABLE_MIN_BITS = 12;
inline const int TABLE_MAX_BITS = fw_env("FW_TBITS", 18);

}  // namespace flipwise::solver
