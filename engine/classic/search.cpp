#include "engine/classic/search.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "engine/core/kernel.h"
#include "engine/core/move_order.h"
#include "engine/core/position.h"
#include "engine/classic/tt.h"
#include "engine/classic/zobrist.h"

namespace flipwise {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// A node's candidates live on its stack frame: no allocation per node. A
// position never has more legal moves than empty squares.
using Candidates = std::array<MoveCandidate, 64>;

// What playing `square` (turning `flips`) changes beyond the discs: the key,
// by adding the new disc, moving each turned disc to player's colour and
// swapping the side key; and the square-weight difference, by the new disc's
// weight and twice each turned disc's (it leaves one side for the other).
struct MoveEffect {
    std::uint64_t hash;
    int weight_diff;
};

FLIPWISE_INLINE MoveEffect effect_of(std::uint64_t hash, int weight_diff, int player, int square,
                                     Bits flips) {
    hash ^= (player == BLACK ? g_zob_b : g_zob_w)[square];
    int gain = SQUARE_WEIGHTS[square];
    for (; flips; flips &= flips - 1) {
        const int sq = std::countr_zero(flips);
        hash ^= g_zob_b[sq] ^ g_zob_w[sq];
        gain += 2 * SQUARE_WEIGHTS[sq];
    }
    return {hash ^ g_zob_player_b ^ g_zob_player_w,
            player == BLACK ? weight_diff + gain : weight_diff - gain};
}

// Candidates in generation order (row by row, column by column), each
// scored with the opponent to move.
template <class Kernel>
FLIPWISE_INLINE int generate(Position s, int player, const SideView& self, std::uint64_t hash,
                             bool children_probe, Candidates& out) {
    using Mobility = typename Kernel::Mobility;
    const int opponent = opponent_of(player);
    int n = 0;
    for (Bits moves = self.moves; moves; moves &= moves - 1) {
        const int sq = std::countr_zero(moves);
        const Bits flips = Kernel::flips_of(sq, s.own, s.opp);
        const Bits own = s.own | square_bit(sq) | flips;
        const Bits opp = s.opp & ~flips;
        const MoveEffect e = effect_of(hash, self.weight_diff, player, sq, flips);
        const SideView reply = player == BLACK
                                   ? evaluate_for<Mobility>(own, opp, opponent, e.weight_diff)
                                   : evaluate_for<Mobility>(opp, own, opponent, e.weight_diff);
        if (children_probe) tt.prefetch(e.hash);
        out[n++] = {reply, flips, e.hash, sq};
    }
    return n;
}

// The search order: stable, so equal scores keep generation order. Black
// tries high scores first, white low ones. Candidate numbers are sorted
// rather than candidates.
using Order = std::array<std::uint8_t, 64>;

FLIPWISE_INLINE void order(const Candidates& c, int n, int player, Order& out) {
    for (int i = 0; i < n; ++i) {
        const double score = c[i].reply.score;
        const auto number = static_cast<std::uint8_t>(i);
        if (player == BLACK) insert_ordered(out, i, number, [&c, score](std::uint8_t o) { return c[o].reply.score < score; });
        else insert_ordered(out, i, number, [&c, score](std::uint8_t o) { return c[o].reply.score > score; });
    }
}

// Each child is searched one ply shallower. The lowest depth stays put rather
// than wrap around to the highest: both mean "search to the end".
FLIPWISE_INLINE int child_depth(int depth) { return depth == INT_MIN ? INT_MIN : depth - 1; }

// The node procedure. `self` is evaluate_for() of this position with `player`
// to move: the parent computed it to order its moves, and it is exactly this
// node's leaf score. `root_moves`, when given, receives the node's move list.
template <class Kernel>
FLIPWISE_INLINE double full_node(Position s, int player, int depth, double alpha, double beta,
                            std::uint64_t hash, const SideView& self, SearchControl& control,
                            MoveList* root_moves) {
    if (depth == 0) return self.score;
    // Before anything is stored: a node that stops here leaves no entry.
    control.count_node();

    double a = alpha;
    double b = beta;
    if (const auto hit = tt.probe(hash); hit && hit->depth >= depth) {
        if (hit->flag == FLAG_LOWER) a = std::max(alpha, hit->value);
        if (hit->flag == FLAG_UPPER) b = std::min(beta, hit->value);
        if (hit->flag == FLAG_EXACT || a >= b) {
            if (root_moves) *root_moves = tt.moves(hash);
            return hit->value;
        }
    }

    // No legal move: a leaf at any depth, scored as the parent already did.
    if (self.moves == 0) return self.score;

    const int next_depth = child_depth(depth);
    Candidates cands;
    const int n = generate<Kernel>(s, player, self, hash, next_depth != 0, cands);
    Order searched;
    order(cands, n, player, searched);

    const int opponent = opponent_of(player);
    double best = player == BLACK ? -INF : INF;
    std::array<std::uint8_t, 64> best_squares;
    int n_best = 0;
    for (int i = 0; i < n; ++i) {
        const MoveCandidate& c = cands[searched[i]];
        const double v = Kernel::node(s.after(c.square, c.flips), opponent, next_depth, a, b, c.hash, c.reply,
                                      control);
        const bool better = player == BLACK ? v > best : v < best;
        if (better) {
            best = v;
            n_best = 0;
        }
        if (better || v == best) best_squares[n_best++] = static_cast<std::uint8_t>(c.square);
        if (player == BLACK) a = std::max(a, v);
        else b = std::min(b, v);
        if (a >= b) break;
    }

    // Against the caller's window, not the one the table narrowed.
    const char flag = best <= alpha ? FLAG_UPPER : best >= beta ? FLAG_LOWER : FLAG_EXACT;
    tt.store(hash, best, flag, depth, {best_squares.data(), static_cast<std::size_t>(n_best)});
    if (root_moves) {
        root_moves->clear();
        for (int i = 0; i < n_best; ++i) root_moves->push_back({best_squares[i] % 8, best_squares[i] / 8});
    }
    return best;
}

// The search as kernel.h compiles it per instruction set. A leaf needs no
// call of its own.
struct Minimax {
    using Signature = double(Position, int, int, double, double, std::uint64_t, const SideView&, SearchControl&);
    template <class Kernel>
    FLIPWISE_INLINE static double node(Position s, int player, int depth, double alpha, double beta,
                                       std::uint64_t hash, const SideView& self, SearchControl& control) {
        return depth == 0 ? self.score : full_node<Kernel>(s, player, depth, alpha, beta, hash, self, control, nullptr);
    }
};

}  // namespace

SearchResult minimax_with(SearchKernel kernel, const Board& board, int player, int depth,
                          double alpha, double beta, std::uint64_t hash, SearchControl& control) {
    if (player != BLACK && player != WHITE) throw std::invalid_argument("player must be 1 or 2");
    require_kernel(kernel);
    const Position s = position_of(board, player);
    const SideView self = evaluate_for(s.black(player), s.white(player), player);
    SearchResult result{0.0, {}};
    result.value = with_kernel<Minimax>(kernel, [&]<class Kernel>() {
        return full_node<Kernel>(s, player, depth, alpha, beta, hash, self, control, &result.moves);
    });
    return result;
}

SearchResult minimax(const Board& board, int player, int depth, double alpha, double beta,
                     std::uint64_t hash, SearchControl& control) {
    return minimax_with(best_kernel(), board, player, depth, alpha, beta, hash, control);
}

SearchResult minimax(const Board& board, int player, int depth, double alpha, double beta,
                     std::uint64_t hash) {
    SearchControl control;
    return minimax(board, player, depth, alpha, beta, hash, control);
}

}  // namespace flipwise
