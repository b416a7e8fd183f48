// The solver's move order: parity (odd regions first), square classes near
// the end, and higher up fastest first with a small search on a guess.
#pragma once

#include <algorithm>
#include <array>
#include <bit>

#include "engine/core/bitboard.h"
#include "engine/core/features.h"
#include "engine/core/final_score.h"
#include "engine/core/move_order.h"
#include "engine/core/position.h"
#include "engine/core/square_weights.h"
#include "engine/core/squares.h"
#include "engine/solver/context.h"
#include "engine/solver/endgame_settings.h"
#include "engine/solver/stability.h"

namespace flipwise::solver {

// Near the end, the order in which a node without move generation tries its
// squares: corners first, the squares that give corners away last.
constexpr std::array<Bits, 4> SQUARE_CLASSES = {CORNERS, ~(CORNERS | X_SQUARES | C_SQUARES), C_SQUARES,
                                                X_SQUARES};

constexpr std::array<Bits, 4> QUADRANTS = {0x000000000f0f0f0fULL, 0x00000000f0f0f0f0ULL,
                                           0x0f0f0f0f00000000ULL, 0xf0f0f0f000000000ULL};

// Parity: the side that plays last in a region of the board gains its last
// discs unanswered. Playing first into regions with an odd number of empties
// tends to keep that move, and such moves are more often best.
FLIPWISE_INLINE Bits odd_regions(Bits empty) {
    Bits odd = 0;
    for (const Bits q : QUADRANTS)
        if (count(empty & q) & 1) odd |= q;
    return odd;
}

// probe()'s scale: beyond any guess(), and a finished game's score above
// any guess.
inline constexpr int PROBE_INF = 1000000;
inline constexpr int PROBE_WIN = 1000;

// Keeping a disc, the key of a move after which a corner is ours to take:
// 32 discs of the pattern probe's. On #59's root moves that cannot wipe out,
// 64 saved 7% fewer nodes, 16 5%.
inline constexpr int CORNER_THREAT = 256;

struct Child {
    Position pos;  // the position after the move, from the opponent's side
    int square;
    int key;  // lower first
};

using Children = std::array<Child, 64>;

// Fastest first: the move that leaves the opponent the fewest replies (a
// corner reply counting double) is most often best, and the cut it gives
// comes soonest. Our own replies and corners after it, and the empties next
// to our discs (the opponent's moves to come), weigh in less: the first only
// from OWN_REPLIES_MIN_EMPTIES, the second from POTENTIAL_MOBILITY_MIN_EMPTIES
// (endgame_settings.h). Lower first. Parity adds nothing here: a move into an
// odd region keyed 4 lower saved #40-#44 under 1% of their nodes, 10 lower
// cost 12% more. `replies` and `ours` are the two sides' moves after it
// (`ours` is only read from OWN_REPLIES_MIN_EMPTIES on).
FLIPWISE_INLINE int fastest_first_key(const Child& c, Bits empty, Bits replies, Bits ours, int empties) {
    int key = 8 * (count(replies) + count(replies & CORNERS)) - 4 * count(c.pos.opp & CORNERS);
    if (empties >= POTENTIAL_MOBILITY_MIN_EMPTIES) key += potential_mobility(c.pos.opp, empty);
    if (empties >= OWN_REPLIES_MIN_EMPTIES) key -= 2 * count(ours);
    return key;
}

// A guess at a position's worth to the side to move, for ordering only:
// mobility (corners double), corners held, frontier and square weights.
template <class K>
FLIPWISE_INLINE int guess(Bits own, Bits opp, Bits empty) {
    const Bits mine = K::Mobility::of(own, opp, empty);
    const Bits theirs = K::Mobility::of(opp, own, empty);
    return 8 * (count(mine) + count(mine & CORNERS) - count(theirs) - count(theirs & CORNERS)) +
           16 * (count(own & CORNERS) - count(opp & CORNERS)) + potential_mobility(own, empty) -
           potential_mobility(opp, empty) + weight_difference(own, opp) / 2;
}

// The value of a small alpha-beta search on guess(), the side to move's view.
// Near the root it orders moves far better than one look at the replies.
template <class K, int DEPTH>
FLIPWISE_INLINE int probe(Context& ctx, Bits own, Bits opp, int alpha, int beta) {
    ctx.control.count_node();
    const Bits empty = ~(own | opp);
    if constexpr (DEPTH == 0) {
        return guess<K>(own, opp, empty);
    } else {
        Bits moves = K::Mobility::of(own, opp, empty);
        if (!moves) {
            if (!K::Mobility::of(opp, own, empty)) return PROBE_WIN * final_score(own, opp);
            return -probe<K, DEPTH - 1>(ctx, opp, own, -beta, -alpha);
        }
        int best = -PROBE_INF;
        for (; moves; moves &= moves - 1) {
            const int sq = std::countr_zero(moves);
            const Bits flips = K::flips_of(sq, own, opp);
            const int v = -probe<K, DEPTH - 1>(ctx, opp & ~flips, own | flips | square_bit(sq), -beta,
                                               -std::max(alpha, best));
            if (v > best) {
                best = v;
                if (v >= beta) break;
            }
        }
        return best;
    }
}

// The value of a small alpha-beta search on the player's pattern evaluation,
// in its units, the side to move's view; a finished game at its exact score.
// Far the better guess where much of the game is left. Below
// NETWORK_MIN_EMPTIES its leaves are valued without the stages' networks.
// The thread's pattern line holds the position's views at `ply`
// (start_patterns()); each move's go to the ply after, from these: a leaf
// then costs a table read per placement, not a look at every disc.
template <class K>
int pattern_probe(Context& ctx, Bits own, Bits opp, int depth, int alpha, int beta, int ply) {
    ctx.control.count_node();
    player::PatternLine& line = *ctx.patterns;
    if (depth == 0)
        return 64 - count(own | opp) >= NETWORK_MIN_EMPTIES ? line.evaluate_units(ply, own, opp)
                                                            : line.linear_units(ply, own, opp);
    const Bits empty = ~(own | opp);
    Bits moves = K::Mobility::of(own, opp, empty);
    if (!moves) {
        if (!K::Mobility::of(opp, own, empty)) return ctx.weights->scale() * final_score(own, opp);
        line.pass(ply);
        return -pattern_probe<K>(ctx, opp, own, depth, -beta, -alpha, ply + 1);
    }
    int best = -PROBE_INF;
    for (; moves; moves &= moves - 1) {
        const int sq = std::countr_zero(moves);
        const Bits flips = K::flips_of(sq, own, opp);
        line.play(ply, sq, flips);
        const int v = -pattern_probe<K>(ctx, opp & ~flips, own | flips | square_bit(sq), depth - 1, -beta,
                                        -std::max(alpha, best), ply + 1);
        if (v > best) {
            best = v;
            if (v >= beta) break;
        }
    }
    return best;
}

// Ply 0 of the thread's pattern line holds `own` to move against `opp`: the
// pattern_probe()s from there start at ply 0, a move's at ply 1 once
// PatternLine::play() has put it there.
FLIPWISE_INLINE void start_patterns(Context& ctx, Bits own, Bits opp) { ctx.patterns->start(0, own, opp); }
// The line has plies for the deepest of them.
static_assert(pattern_depth(64) <= PATTERN_MAX_DEPTH && KEEP_PATTERN_DEPTH <= PATTERN_MAX_DEPTH);

// What a node's window asks of the side to move: a score, or at its very
// edge a wipe-out (only 64 is above alpha) or a disc kept (any score but
// -64 reaches beta).
enum class Aim { SCORE, WIPE_OUT, KEEP_A_DISC };
FLIPWISE_INLINE Aim aim_of(int alpha, int beta) {
    return alpha >= -KEPT_A_DISC ? Aim::WIPE_OUT : beta <= KEPT_A_DISC ? Aim::KEEP_A_DISC : Aim::SCORE;
}

// The moves in search order: by fastest_first_key(), from PROBE_MIN_EMPTIES
// up with the probe() of each move added, and from PATTERN_MIN_EMPTIES up
// its pattern_probe() too when the solve has the player's weights.
//
// Aiming at a wipe-out, a move after which the opponent keeps a disc is left
// out (it scores at most -KEPT_A_DISC: the caller counts it so) and the rest
// go fastest first only: such a node nearly always fails, and then every
// move is searched whatever the order (on #59's root moves that cannot wipe
// out, 30% fewer nodes and 25% less time than the full order). Keeping a
// disc, a move that threatens a corner goes first: unless the opponent
// answers the threat, the corner is a disc kept (a further 10% fewer nodes);
// the pattern search orders such a node less deep (KEEP_PATTERN_DEPTH).
template <class K>
FLIPWISE_INLINE int order_moves(Context& ctx, Bits own, Bits opp, Bits empty, Bits moves, Children& out,
                                Aim aim = Aim::SCORE) {
    const int empties = count(empty);
    const bool keeping = aim == Aim::KEEP_A_DISC;
    const bool patterned = ctx.weights && aim != Aim::WIPE_OUT &&
                           empties >= (keeping ? KEEP_PATTERN_MIN_EMPTIES : PATTERN_MIN_EMPTIES);
    const int depth = keeping ? KEEP_PATTERN_DEPTH : pattern_depth(empties);
    const bool probed = empties >= PROBE_MIN_EMPTIES && aim != Aim::WIPE_OUT;
    // The children's entries are looked up next (transposition_cut()):
    // their loads overlap the ordering work.
    const bool tabled = count(empty) - 1 >= TABLE_MIN_EMPTIES;
    if (patterned) start_patterns(ctx, own, opp);
    int n = 0;
    for (; moves; moves &= moves - 1) {
        const int sq = std::countr_zero(moves);
        const Bits flips = K::flips_of(sq, own, opp);
        const Child c{Position{own, opp}.after(sq, flips), sq, 0};
        const Bits empty_after = empty & ~square_bit(sq);
        const Bits replies = K::Mobility::of(c.pos.own, c.pos.opp, empty_after);
        if (aim == Aim::WIPE_OUT && keeps_a_disc(c.pos.own, c.pos.opp, replies)) continue;
        if (tabled) ctx.tables.at(empties - 1).prefetch(c.pos.own, c.pos.opp);
        // Our replies cost a move generation per move: only where they pay.
        const Bits ours = keeping || empties >= OWN_REPLIES_MIN_EMPTIES
                              ? K::Mobility::of(c.pos.opp, c.pos.own, empty_after)
                              : 0;
        int key = fastest_first_key(c, empty_after, replies, ours, empties);
        if (keeping) key -= CORNER_THREAT * count(ours & CORNERS);
        if (probed) key += probe<K, PROBE_DEPTH>(ctx, c.pos.own, c.pos.opp, -PROBE_INF, PROBE_INF);
        if (patterned) {
            ctx.patterns->play(0, sq, flips);
            key += PATTERN_WEIGHT *
                   pattern_probe<K>(ctx, c.pos.own, c.pos.opp, depth - 1, -PROBE_INF, PROBE_INF, 1) /
                   ctx.weights->scale();
        }
        insert_ordered(out, n++, {c.pos, sq, key}, [key](const Child& o) { return o.key > key; });
    }
    return n;
}

}  // namespace flipwise::solver
