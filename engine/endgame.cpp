#include "engine/endgame.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "engine/endgame_settings.h"
#include "engine/endgame_table.h"
#include "engine/evaluate.h"
#include "engine/last_flips.h"
#include "engine/mobility_avx2.h"

namespace flipwise {

namespace {

using namespace endgame;

// Beyond any score: a window of (-INF, INF) is the full window.
constexpr int INF = 65;

// probe()'s scale: beyond any guess(), and a finished game's score above
// any guess.
constexpr int PROBE_INF = 1000000;
constexpr int PROBE_WIN = 1000;

FLIPWISE_INLINE int score_at_end(Bits own, Bits opp) {
    const int mine = count(own);
    const int theirs = count(opp);
    const int diff = mine - theirs;
    const int empties = 64 - mine - theirs;
    return diff > 0 ? diff + empties : diff < 0 ? diff - empties : 0;
}

constexpr Bits CORNERS = 0x8100000000000081ULL;
constexpr Bits X_SQUARES = 0x0042000000004200ULL;  // diagonal neighbours of the corners
constexpr Bits C_SQUARES = 0x4281000000008142ULL;  // edge neighbours of the corners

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

// Lines (rows, columns, both diagonals) with no empty square: a disc on
// one cannot be turned along it.
struct FullLines {
    Bits row, col, diag9, diag7;
};

constexpr Bits COL0 = ~NOT_COL0, COL7 = ~NOT_COL7;
constexpr Bits ROW0 = 0xffULL, ROW7 = 0xff00000000000000ULL;
constexpr Bits EDGE = COL0 | COL7 | ROW0 | ROW7;

// The squares of `filled` whose whole line along step S is filled: filled
// up to the edge going up (+S) and going down (-S). `end_up` and `end_down`
// are the squares whose next square that way lies off the board.
template <int S>
FLIPWISE_INLINE Bits full_line(Bits filled, Bits end_up, Bits end_down) {
    Bits up = filled, down = filled;
    for (int i = 0; i < 7; ++i) {
        up &= (up >> S) | end_up;
        down &= (down << S) | end_down;
    }
    return up & down;
}

FLIPWISE_INLINE FullLines full_lines(Bits filled) {
    return {full_line<1>(filled, COL7, COL0), full_line<8>(filled, ROW7, ROW0),
            full_line<9>(filled, COL7 | ROW7, COL0 | ROW0), full_line<7>(filled, COL0 | ROW7, COL7 | ROW0)};
}

// Discs of `own` that no sequence of moves can turn: along each of the four
// lines through it, a disc sits on the edge, on a full line, or next to a
// stable disc of its own colour. Grown from nothing until it stops growing.
FLIPWISE_INLINE Bits stable_discs(Bits own, Bits opp) {
    const FullLines full = full_lines(own | opp);
    const Bits sideways_safe = full.row | COL0 | COL7;
    const Bits upright_safe = full.col | ROW0 | ROW7;
    const Bits diag9_safe = full.diag9 | EDGE;
    const Bits diag7_safe = full.diag7 | EDGE;
    Bits stable = 0;
    for (;;) {
        const Bits grown =
            own & (sideways_safe | ((stable << 1) & NOT_COL0) | ((stable >> 1) & NOT_COL7)) &
            (upright_safe | (stable << 8) | (stable >> 8)) &
            (diag9_safe | ((stable << 9) & NOT_COL0) | ((stable >> 9) & NOT_COL7)) &
            (diag7_safe | ((stable << 7) & NOT_COL7) | ((stable >> 7) & NOT_COL0));
        if (grown == stable) return stable;
        stable = grown;
    }
}

// The squares next to each square: a square is a move only if one of them
// holds an opponent disc, a test far cheaper than finding its flips.
inline constexpr auto NEIGHBOURS = [] {
    std::array<Bits, 64> n{};
    for (int sq = 0; sq < 64; ++sq) n[sq] = adjacent(square_bit(sq));
    return n;
}();

struct Context {
    Table& table;
    SearchControl& control;
};

#define FLIPWISE_ENDGAME_NODE node(Context& ctx, Bits own, Bits opp, int alpha, int beta)

// The solver once per instruction set, like the search: each copy inlines
// everything below its node procedure.
struct Generic {
    using Mobility = ScalarMobility;
    FLIPWISE_INLINE static Bits flips_of(int sq, Bits own, Bits opp) {
        return flipwise::flips_of(sq, own, opp);
    }
    static int FLIPWISE_ENDGAME_NODE;
};
struct Popcnt : Generic {
    [[gnu::target("popcnt")]] static int FLIPWISE_ENDGAME_NODE;
};
struct Avx2 {
    using Mobility = avx2::Mobility;
    [[gnu::target("avx2")]] static inline Bits flips_of(int sq, Bits own, Bits opp) {
        return avx2::flips_of(sq, own, opp);
    }
    [[gnu::target("avx2,bmi,popcnt"), gnu::flatten]] static int FLIPWISE_ENDGAME_NODE;
};

// The side to move has no move: it passes, or the game is over.
template <class K>
FLIPWISE_INLINE int no_move(Context& ctx, Bits own, Bits opp, int alpha, int beta, Bits empty) {
    if (K::Mobility::of(opp, own, empty) == 0) return score_at_end(own, opp);
    return -K::node(ctx, opp, own, -beta, -alpha);
}

// The last empty square: whoever can play it does (the side to move first),
// and the final score follows from the discs it turns, with no board made.
template <class K>
FLIPWISE_INLINE int last_square(Context& ctx, Bits own, Bits opp, int sq) {
    ctx.control.count_node();
    const int mine = count(own);  // the opponent has 63 - mine
    if (NEIGHBOURS[sq] & opp)
        if (const int n = last_flips(sq, own)) return 2 * (mine + 1 + n) - 64;
    if (NEIGHBOURS[sq] & own)
        if (const int n = last_flips(sq, opp)) return 2 * (mine - n) - 64;
    return mine > 31 ? 2 * mine - 62 : 2 * mine - 64;  // nobody can: the square to the winner
}

template <std::size_t N>
FLIPWISE_INLINE std::array<int, N - 1> without(const std::array<int, N>& squares, int i) {
    std::array<int, N - 1> rest{};
    for (int j = 0, k = 0; j < static_cast<int>(N); ++j)
        if (j != i) rest[k++] = squares[j];
    return rest;
}

// The last few empties, straight from their list: a square is a move when it
// turns something, so no move generation is needed, and the list keeps the
// parity order it was given.
template <class K, int N>
FLIPWISE_INLINE int last_squares(Context& ctx, Bits own, Bits opp, int alpha, int beta,
                                 const std::array<int, N>& squares) {
    if constexpr (N == 1) {
        return last_square<K>(ctx, own, opp, squares[0]);
    } else {
        ctx.control.count_node();
        int best = -INF;
        for (int i = 0; i < N; ++i) {
            if (!(NEIGHBOURS[squares[i]] & opp)) continue;
            const Bits flips = K::flips_of(squares[i], own, opp);
            if (!flips) continue;
            const int v = -last_squares<K, N - 1>(ctx, opp & ~flips, own | flips | square_bit(squares[i]),
                                                  -beta, -std::max(alpha, best), without(squares, i));
            if (v > best) {
                best = v;
                if (v >= beta) return v;
            }
        }
        if (best > -INF) return best;
        for (const int sq : squares)
            if ((NEIGHBOURS[sq] & own) && K::flips_of(sq, opp, own)) return -K::node(ctx, opp, own, -beta, -alpha);
        return score_at_end(own, opp);
    }
}

template <class K, int N>
FLIPWISE_INLINE int last_empties(Context& ctx, Bits own, Bits opp, int alpha, int beta, Bits empty) {
    std::array<int, N> squares{};
    const Bits odd = odd_regions(empty);
    int n = 0;
    for (Bits e = empty & odd; e; e &= e - 1) squares[n++] = std::countr_zero(e);
    for (Bits e = empty & ~odd; e; e &= e - 1) squares[n++] = std::countr_zero(e);
    return last_squares<K, N>(ctx, own, opp, alpha, beta, squares);
}

// A few empties more: moves in parity order, then by square class; neither
// sorting nor the table pays this near the end.
template <class K>
FLIPWISE_INLINE int shallow(Context& ctx, Bits own, Bits opp, int alpha, int beta, Bits empty) {
    ctx.control.count_node();
    const Bits moves = K::Mobility::of(own, opp, empty);
    if (!moves) return no_move<K>(ctx, own, opp, alpha, beta, empty);
    const Bits odd = odd_regions(empty);
    int best = -INF;
    for (const Bits region : {odd, ~odd}) {
        for (const Bits squares : SQUARE_CLASSES) {
            for (Bits m = moves & region & squares; m; m &= m - 1) {
                const int sq = std::countr_zero(m);
                const Bits flips = K::flips_of(sq, own, opp);
                const int v = -K::node(ctx, opp & ~flips, own | flips | square_bit(sq), -beta,
                                       -std::max(alpha, best));
                if (v > best) {
                    best = v;
                    if (v >= beta) return v;
                }
            }
        }
    }
    return best;
}

struct Child {
    Bits own;  // the position after the move, from the opponent's side
    Bits opp;
    int square;
    int key;  // lower first
};

using Children = std::array<Child, 64>;

// Fastest first: the move that leaves the opponent the fewest replies (a
// corner reply counting double) is most often best, and the cut it gives
// comes soonest. Our own replies and corners after it, and the empties next
// to our discs (the opponent's moves to come), weigh in less. Lower first.
template <class K>
FLIPWISE_INLINE int fastest_first_key(const Child& c, Bits empty) {
    const Bits replies = K::Mobility::of(c.own, c.opp, empty);
    const Bits ours = K::Mobility::of(c.opp, c.own, empty);
    return 8 * (count(replies) + count(replies & CORNERS)) + count(adjacent(c.opp) & empty) -
           2 * count(ours) - 4 * count(c.opp & CORNERS);
}

// A guess at a position's worth to the side to move, for ordering only:
// mobility (corners double), corners held, frontier and square weights.
template <class K>
FLIPWISE_INLINE int guess(Bits own, Bits opp, Bits empty) {
    const Bits mine = K::Mobility::of(own, opp, empty);
    const Bits theirs = K::Mobility::of(opp, own, empty);
    return 8 * (count(mine) + count(mine & CORNERS) - count(theirs) - count(theirs & CORNERS)) +
           16 * (count(own & CORNERS) - count(opp & CORNERS)) + count(adjacent(own) & empty) -
           count(adjacent(opp) & empty) + eval_detail::weight_difference(own, opp) / 2;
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
            if (!K::Mobility::of(opp, own, empty)) return PROBE_WIN * score_at_end(own, opp);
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

// The moves in search order: by fastest_first_key(), from PROBE_MIN_EMPTIES
// up with the probe() of each move added.
template <class K>
FLIPWISE_INLINE int order_moves(Context& ctx, Bits own, Bits opp, Bits empty, Bits moves, Children& out) {
    const bool probed = count(empty) >= PROBE_MIN_EMPTIES;
    // The children's entries are looked up next (transposition_cut()):
    // their loads overlap the ordering work.
    const bool tabled = count(empty) - 1 >= TABLE_MIN_EMPTIES;
    int n = 0;
    for (; moves; moves &= moves - 1) {
        const int sq = std::countr_zero(moves);
        const Bits flips = K::flips_of(sq, own, opp);
        const Child c{opp & ~flips, own | flips | square_bit(sq), sq, 0};
        if (tabled) ctx.table.prefetch(c.own, c.opp);
        int key = fastest_first_key<K>(c, empty & ~square_bit(sq));
        if (probed) key += probe<K, PROBE_DEPTH>(ctx, c.own, c.opp, -PROBE_INF, PROBE_INF);
        int j = n++;
        for (; j > 0 && out[j - 1].key > key; --j) out[j] = out[j - 1];
        out[j] = c;
        out[j].key = key;
    }
    return n;
}

// The opponent's stable discs stay his to the end: the score is at most
// 64 minus twice their number. Worth its cost only where the window is
// high enough for that ceiling to fall below it.
FLIPWISE_INLINE int stability_ceiling(Bits own, Bits opp) { return 64 - 2 * count(stable_discs(opp, own)); }

// A child the table already proves at least as good as beta cuts the node
// before any search (enhanced transposition cut-off); -INF when none does.
FLIPWISE_INLINE int transposition_cut(const Table& table, const Children& children, int n) {
    int best = -INF;
    for (int i = 0; i < n; ++i)
        if (const TableEntry* e = table.find(children[i].own, children[i].opp)) best = std::max(best, -e->upper);
    return best;
}

// The upper plies: sorted moves, the first searched with the full window
// and the rest with a null window (re-searched only when one does better),
// and the table.
template <class K>
FLIPWISE_INLINE int sorted(Context& ctx, Bits own, Bits opp, int alpha, int beta, Bits empty, int empties) {
    ctx.control.count_node();
    const bool tabled = empties >= TABLE_MIN_EMPTIES;
    int hint = NO_MOVE;
    if (tabled) {
        if (const TableEntry* e = ctx.table.find(own, opp)) {
            if (e->lower >= beta) return e->lower;
            if (e->upper <= alpha || e->lower == e->upper) return e->upper;
            alpha = std::max(alpha, static_cast<int>(e->lower));
            beta = std::min(beta, static_cast<int>(e->upper));
            hint = e->move;
        }
    }
    // Stable discs are a subset of the opponent's: when even all of them
    // would leave the ceiling at beta or above, skip the costly count.
    if (alpha >= STABILITY_MIN_ALPHA && 64 - 2 * count(opp) < beta) {
        if (const int ceiling = stability_ceiling(own, opp); ceiling <= alpha) return ceiling;
        else beta = std::min(beta, ceiling);
    }
    const Bits moves = K::Mobility::of(own, opp, empty);
    if (!moves) return no_move<K>(ctx, own, opp, alpha, beta, empty);

    const int window_low = alpha;
    int best = -INF;
    int best_square = NO_MOVE;
    // The table's move first, before the others are made and ordered: it
    // cuts most often, and then that work is saved.
    Bits rest = moves;
    if (hint != NO_MOVE) {
        const Bits flips = K::flips_of(hint, own, opp);
        best = -K::node(ctx, opp & ~flips, own | flips | square_bit(hint), -beta, -alpha);
        best_square = hint;
        if (best >= beta) {
            ctx.table.store(own, opp, window_low, beta, best, best_square);
            return best;
        }
        alpha = std::max(alpha, best);
        rest &= ~square_bit(hint);
    }

    Children children;
    const int n = order_moves<K>(ctx, own, opp, empty, rest, children);
    if (empties - 1 >= TABLE_MIN_EMPTIES) {
        if (const int v = transposition_cut(ctx.table, children, n); v >= beta) return v;
    }
    for (int i = 0; i < n; ++i) {
        const Child& c = children[i];
        int v;
        if (best_square == NO_MOVE) {
            v = -K::node(ctx, c.own, c.opp, -beta, -alpha);
        } else {
            v = -K::node(ctx, c.own, c.opp, -alpha - 1, -alpha);
            if (v > alpha && v < beta) v = -K::node(ctx, c.own, c.opp, -beta, -alpha);
        }
        if (v > best) {
            best = v;
            best_square = c.square;
            if (v > alpha) alpha = v;
            if (v >= beta) break;
        }
    }
    if (tabled) ctx.table.store(own, opp, window_low, beta, best, best_square);
    return best;
}

template <class K>
FLIPWISE_INLINE int node_of(Context& ctx, Bits own, Bits opp, int alpha, int beta) {
    const Bits empty = ~(own | opp);
    const int empties = count(empty);
    if (empties >= SORTED_MIN_EMPTIES) return sorted<K>(ctx, own, opp, alpha, beta, empty, empties);
    if (empties > LAST_MOVES) return shallow<K>(ctx, own, opp, alpha, beta, empty);
    static_assert(LAST_MOVES == 4);
    switch (empties) {
        case 4: return last_empties<K, 4>(ctx, own, opp, alpha, beta, empty);
        case 3: return last_empties<K, 3>(ctx, own, opp, alpha, beta, empty);
        case 2: return last_empties<K, 2>(ctx, own, opp, alpha, beta, empty);
        case 1: return last_empties<K, 1>(ctx, own, opp, alpha, beta, empty);
        default: ctx.control.count_node(); return score_at_end(own, opp);
    }
}

int Generic::FLIPWISE_ENDGAME_NODE { return node_of<Generic>(ctx, own, opp, alpha, beta); }
int Popcnt::FLIPWISE_ENDGAME_NODE { return node_of<Popcnt>(ctx, own, opp, alpha, beta); }
int Avx2::FLIPWISE_ENDGAME_NODE { return node_of<Avx2>(ctx, own, opp, alpha, beta); }

// The root finds every best move, not just one: the first move is solved
// exactly, and every later one is tested with a null window at the best
// score so far (scores are even, so (best - 1, best + 1) holds only best),
// solved exactly only when it does better.
template <class K>
EndgameResult root(Context& ctx, Bits own, Bits opp) {
    const Bits empty = ~(own | opp);
    const Bits moves = K::Mobility::of(own, opp, empty);
    ctx.control.count_node();
    if (!moves) return {no_move<K>(ctx, own, opp, -INF, INF, empty), {}};

    Children children;
    const int n = order_moves<K>(ctx, own, opp, empty, moves, children);
    int best = -INF;
    MoveList best_moves;
    for (int i = 0; i < n; ++i) {
        const Child& c = children[i];
        int v;
        if (i == 0) {
            v = -K::node(ctx, c.own, c.opp, -INF, INF);
        } else {
            v = -K::node(ctx, c.own, c.opp, -best - 1, -best + 1);
            if (v > best) v = -K::node(ctx, c.own, c.opp, -INF, -best);
        }
        const Move m{c.square % 8, c.square / 8};
        if (v > best) {
            best = v;
            best_moves = {m};
        } else if (v == best) {
            best_moves.push_back(m);
        }
    }
    return {best, std::move(best_moves)};
}

int table_bits(Bits own, Bits opp) {
    const int empties = 64 - count(own | opp);
    return std::clamp(empties, TABLE_MIN_BITS, TABLE_MAX_BITS);
}

}  // namespace

int final_score(Bits own, Bits opp) { return score_at_end(own, opp); }

EndgameResult solve_endgame_with(SearchKernel kernel, Bits own, Bits opp, SearchControl& control) {
    if (own & opp) throw std::invalid_argument("the two sides' discs overlap");
    if (!kernel_supported(kernel)) throw std::invalid_argument("search kernel not supported here");
    Table table(table_bits(own, opp));
    Context ctx{table, control};
    switch (kernel) {
        case SearchKernel::GENERIC: return root<Generic>(ctx, own, opp);
        case SearchKernel::POPCNT: return root<Popcnt>(ctx, own, opp);
        case SearchKernel::AVX2: return root<Avx2>(ctx, own, opp);
    }
    throw std::invalid_argument("unknown search kernel");
}

EndgameResult solve_endgame(Bits own, Bits opp, SearchControl& control) {
    return solve_endgame_with(best_kernel(), own, opp, control);
}

EndgameResult solve_endgame(const Board& board, int player, SearchControl& control) {
    if (player != BLACK && player != WHITE) throw std::invalid_argument("player must be 1 or 2");
    Bits black = 0, white = 0;
    for (int sq = 0; sq < 64; ++sq) {
        const int cell = board[sq / 8][sq % 8];
        if (cell == BLACK) black |= square_bit(sq);
        else if (cell == WHITE) white |= square_bit(sq);
        else if (cell != EMPTY) throw std::invalid_argument("cells must be 0, 1 or 2");
    }
    return player == BLACK ? solve_endgame(black, white, control) : solve_endgame(white, black, control);
}

}  // namespace flipwise
