// Tunables of the endgame solver: where each of its techniques starts to pay.
// Counts are empty squares of the node; the answers never depend on them,
// only the time taken.
#pragma once

#include <array>

namespace flipwise::solver {

// At this many empties or fewer: the last moves, played straight from the
// list of empty squares, without generating moves.
inline constexpr int LAST_MOVES = 4;

// From here on a node sorts its moves, fastest first (fewest replies), and
// searches the first with a full window, the rest with a null window.
inline constexpr int SORTED_MIN_EMPTIES = 6;

// Below these the fastest-first key leaves out our own replies after the
// move (a move generation per move) and the empties next to our discs: at a
// node this near the end the extra order saves fewer nodes than it costs.
// One thread, #45-#52: 6% less time for 1.5% more nodes (our replies from
// 8, 12 or 14 empties: 3%, 5% and 6%); two threads, #53-#58: 4% less time.
inline constexpr int OWN_REPLIES_MIN_EMPTIES = 10;
inline constexpr int POTENTIAL_MOBILITY_MIN_EMPTIES = 9;

// From here on a node adds to each move's fastest-first key a search of
// PROBE_DEPTH plies below it (a second ply costs more than it saves). With
// the pattern search beside it (below), it pays only from 17 empties on:
// rather than from 15, one thread takes 4% fewer nodes on #40-#48 and 7%
// fewer on #49-#53, #56 and #58 (5.06 G against 5.45 G, 251 s against
// 260); from 16, 18 or 20, 5.12, 5.03 and 5.12 G; never, 5.31 G.
inline constexpr int PROBE_MIN_EMPTIES = 17;
inline constexpr int PROBE_DEPTH = 1;

// With the player's pattern weights, from here on a node adds to each move's
// key a search of pattern_depth() plies on that evaluation from the node (the
// move and the best replies), each disc of it weighing PATTERN_WEIGHT (a reply
// move weighs 8): #40-#44 take 19% fewer nodes and 14% less processor time
// than without. From 14 or 18 empties, or weighing 4 or 16, fewer nodes are
// saved; without the probe() beside it, about half as many.
inline constexpr int PATTERN_MIN_EMPTIES = 16;
// Two plies, four from 24 empties: a node that high heads millions, and the
// deeper search orders it better for a few thousand more. #45-#48 take 24%
// fewer nodes; three plies from 20 empties costs #40-#44 7% more; six from
// 27 empties saves 3% on #56 and #58 but costs #53 9% more.
constexpr int pattern_depth(int empties) { return empties >= 24 ? 4 : 2; }
inline constexpr int PATTERN_WEIGHT = 8;
// Keeping a disc (refuting a wipe-out), one move that keeps one is enough
// and most moves do: the pattern search orders such a node only from
// KEEP_PATTERN_MIN_EMPTIES on, and two plies deep at any height. #59's
// eight root moves that fall short of a wipe-out took 85 s against 161 s
// (one thread); from 18, 22 or 24 empties 89 s, 87 s and 98 s, one ply
// everywhere 157 s, two plies from 16 empties 107 s.
inline constexpr int KEEP_PATTERN_MIN_EMPTIES = 20;
inline constexpr int KEEP_PATTERN_DEPTH = 2;
// Below this many empties the pattern searches (the ordering's, the
// selective passes' cuts) value their leaves by the evaluation's linear part
// alone: the networks of 12-19 empties cost more time than their better
// order saves. #40-#59 on two threads take 3% more nodes and 10% less time
// (1,081 s against 1,196). On one thread (#45-#53 and #56), the linear part
// below 16, 20 or 24 empties saved 5%, 5% and 1% of the time.
inline constexpr int NETWORK_MIN_EMPTIES = 20;

// From here on a node keeps its bounds and best move in the solve's table
// (a node this low in its thread's small one, below). From 6 rather than 7
// empties: with the shorter key above, 2% fewer nodes and 2% less time on
// #53-#58 (two threads); 8 took more of both.
inline constexpr int TABLE_MIN_EMPTIES = 6;

// The stability ceiling is looked for only from this alpha up. Every alpha
// now: the count is skipped anyway when the opponent has too few discs for
// it to matter, and it pays even low in the window.
inline constexpr int STABILITY_MIN_ALPHA = -64;

// On several threads, from here on a node's later moves may go to idle
// threads once its first is searched: a split costs a lock and a wake-up,
// about the time of a few hundred nodes, and a 14-empty move takes
// thousands. On #45-#52 with two threads, 12, 16 and 18 all took within 7%
// of 14's time (run-to-run noise is about 5%).
inline constexpr int SPLIT_MIN_EMPTIES = 14;

// With the player's weights, a solve from this many empties first runs
// selective passes (selectivity.h), one per confidence (in sigmas of the
// prediction's error), each cutting less than the last; at nodes from
// SELECTIVE_MIN_EMPTIES on. On one thread #45-#52 then take 2,269 M nodes
// instead of 2,924 M (-22%), #40-#44 142 M instead of 168 M, #56 and #58
// 2,050 M instead of 2,577 M. On #45-#52, confidences of {1.1, 2.0}, {1.0}
// or {0.5, 1.0}, or cuts from 10 empties, all came within 2% of these; cuts
// from 16 empties cost 22% more, four passes {1.1, 1.5, 2.0, 2.6} 37% more:
// a pass of high confidence costs nearly an exact one and orders it no
// better. At 29-30 empties (#56, #58) a third pass at 2.0 saved 2%.
inline constexpr int SELECTIVE_ROOT_MIN_EMPTIES = 20;
inline constexpr int SELECTIVE_MIN_EMPTIES = 12;
inline constexpr std::array<float, 2> PASS_CONFIDENCE = {0.7f, 1.4f};

// The solve's table: 2^bits entries, scaled to the position, within these.
// At most 32 MB (from 20 empties): on #40-#44 it saves 7% of the nodes of
// an 8 MB one, and more above; 128 MB saves hardly more: 4% of the nodes
// on #45-#52, for 5% to 9% more time (the probes miss the cache more).
inline constexpr int TABLE_MIN_BITS = 12;
inline constexpr int TABLE_MAX_BITS = 20;
// From 28 empties on, 128 MB: such a solve takes a minute or more, and its
// far nodes outgrow the 32 MB. Two threads: #55 2% fewer nodes and 2% less
// time, #53, #54 and #56-#59 1% less time; 512 MB saved 1-2% more.
inline constexpr int TABLE_LARGE_MIN_EMPTIES = 28;
inline constexpr int TABLE_LARGE_BITS = 22;

// Nodes of fewer empties keep their entries in a small table, one per
// thread, of at most 2^NEAR_TABLE_BITS entries (2 MB), which stays in the
// cache: their entries are used again soon or never, and in the large
// table nearly every probe of theirs missed the cache (a sixth of the time
// at 29 empties). One thread, #45-#53 and #56: 9% less time for 1% more
// nodes (257 s against 283); below 10 or 14 empties 7% and 9%, with 2^14
// or 2^17 entries 8%. Two threads, #45-#53: 15% less time (107 s against
// 127); one small table shared by the threads, under locks, saved nothing.
inline constexpr int NEAR_TABLE_MAX_EMPTIES = 12;
inline constexpr int NEAR_TABLE_BITS = 16;

}  // namespace flipwise::solver
