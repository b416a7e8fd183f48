#include "engine/search.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "engine/tt.h"
#include "engine/zobrist.h"

namespace flipwise {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// A node's candidates live on its stack frame: no allocation per node. A
// position never has more legal moves than empty squares.
using Candidates = std::array<MoveCandidate, 64>;

struct Sides {
    Bits own;
    Bits opp;
};

// Key of the position after `player` plays `square` turning `flips`:
// add the new disc, move each turned disc to player's colour, swap the side key.
FLIPWISE_INLINE std::uint64_t child_hash(std::uint64_t hash, int player, int square, Bits flips) {
    hash ^= (player == BLACK ? g_zob_b : g_zob_w)[square];
    for (; flips; flips &= flips - 1) {
        const int sq = std::countr_zero(flips);
        hash ^= g_zob_b[sq] ^ g_zob_w[sq];
    }
    return hash ^ g_zob_player_b ^ g_zob_player_w;
}

// Candidates in generation order (row by row, column by column), each
// scored with the opponent to move.
FLIPWISE_INLINE int generate(Sides s, int player, Bits moves, std::uint64_t hash,
                             bool children_probe, Candidates& out) {
    const int opponent = opponent_of(player);
    int n = 0;
    for (; moves; moves &= moves - 1) {
        const int sq = std::countr_zero(moves);
        const Bits flips = flips_of(sq, s.own, s.opp);
        const Bits own = s.own | square_bit(sq) | flips;
        const Bits opp = s.opp & ~flips;
        const SideView reply =
            player == BLACK ? evaluate_for(own, opp, opponent) : evaluate_for(opp, own, opponent);
        const std::uint64_t h = child_hash(hash, player, sq, flips);
        if (children_probe) tt.prefetch(h);
        out[n++] = {reply.score, flips, reply.moves, h, sq};
    }
    return n;
}

// Stable: equal scores keep generation order. Black tries high scores first,
// white low ones. Lists are short, so insertion sort.
FLIPWISE_INLINE void order(Candidates& c, int n, int player) {
    for (int i = 1; i < n; ++i) {
        const MoveCandidate cur = c[i];
        int j = i;
        if (player == BLACK) {
            for (; j > 0 && c[j - 1].score < cur.score; --j) c[j] = c[j - 1];
        } else {
            for (; j > 0 && c[j - 1].score > cur.score; --j) c[j] = c[j - 1];
        }
        c[j] = cur;
    }
}

// Each child is searched one ply shallower. The lowest depth stays put rather
// than wrap around to the highest: both mean "search to the end".
FLIPWISE_INLINE int child_depth(int depth) { return depth == INT_MIN ? INT_MIN : depth - 1; }

// The search once per instruction set: each copy inlines everything below
// the node procedure, so each gets its own popcount.
struct Generic {
    static double search(Sides s, int player, int depth, double alpha, double beta,
                         std::uint64_t hash, const SideView& self, MoveList* root_moves);
};
struct Popcnt {
    [[gnu::target("popcnt")]] static double search(Sides s, int player, int depth, double alpha,
                                                   double beta, std::uint64_t hash,
                                                   const SideView& self, MoveList* root_moves);
};

// The node procedure. `self` is evaluate_for() of this position with `player`
// to move: the parent computed it to order its moves, and it is exactly this
// node's leaf score. `root_moves`, when given, receives the node's move list.
template <class Kernel>
FLIPWISE_INLINE double node(Sides s, int player, int depth, double alpha, double beta,
                            std::uint64_t hash, const SideView& self, MoveList* root_moves) {
    if (depth == 0) return self.score;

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
    const int n = generate(s, player, self.moves, hash, next_depth != 0, cands);
    order(cands, n, player);

    const int opponent = opponent_of(player);
    double best = player == BLACK ? -INF : INF;
    std::array<std::uint8_t, 64> best_squares;
    int n_best = 0;
    for (int i = 0; i < n; ++i) {
        const MoveCandidate& c = cands[i];
        const Sides child{s.opp & ~c.flips, s.own | square_bit(c.square) | c.flips};
        const SideView reply{c.score, c.reply_moves};
        const double v =
            Kernel::search(child, opponent, next_depth, a, b, c.hash, reply, nullptr);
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

double Generic::search(Sides s, int player, int depth, double alpha, double beta,
                       std::uint64_t hash, const SideView& self, MoveList* root_moves) {
    // A leaf needs no call of its own.
    if (depth == 0) return self.score;
    return node<Generic>(s, player, depth, alpha, beta, hash, self, root_moves);
}

double Popcnt::search(Sides s, int player, int depth, double alpha, double beta,
                      std::uint64_t hash, const SideView& self, MoveList* root_moves) {
    if (depth == 0) return self.score;
    return node<Popcnt>(s, player, depth, alpha, beta, hash, self, root_moves);
}

}  // namespace

bool kernel_supported(SearchKernel kernel) {
    return kernel == SearchKernel::GENERIC || __builtin_cpu_supports("popcnt");
}

SearchResult minimax_with(SearchKernel kernel, const Board& board, int player, int depth,
                          double alpha, double beta, std::uint64_t hash) {
    if (player != BLACK && player != WHITE) throw std::invalid_argument("player must be 1 or 2");
    if (!kernel_supported(kernel)) throw std::invalid_argument("search kernel not supported here");
    Bits black = 0, white = 0;
    for (int sq = 0; sq < 64; ++sq) {
        const int cell = board[sq / 8][sq % 8];
        if (cell == BLACK) black |= square_bit(sq);
        else if (cell == WHITE) white |= square_bit(sq);
        else if (cell != EMPTY) throw std::invalid_argument("cells must be 0, 1 or 2");
    }
    const Sides s = player == BLACK ? Sides{black, white} : Sides{white, black};
    const SideView self = evaluate_for(black, white, player);
    SearchResult result{0.0, {}};
    result.value = kernel == SearchKernel::POPCNT
                       ? Popcnt::search(s, player, depth, alpha, beta, hash, self, &result.moves)
                       : Generic::search(s, player, depth, alpha, beta, hash, self, &result.moves);
    return result;
}

SearchResult minimax(const Board& board, int player, int depth, double alpha, double beta,
                     std::uint64_t hash) {
    static const SearchKernel best =
        kernel_supported(SearchKernel::POPCNT) ? SearchKernel::POPCNT : SearchKernel::GENERIC;
    return minimax_with(best, board, player, depth, alpha, beta, hash);
}

}  // namespace flipwise
