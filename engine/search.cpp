#include "engine/search.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "engine/mobility_avx2.h"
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
FLIPWISE_INLINE int generate(Sides s, int player, const SideView& self, std::uint64_t hash,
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
// tries high scores first, white low ones. Lists are short: insertion sort,
// of candidate numbers rather than candidates.
using Order = std::array<std::uint8_t, 64>;

FLIPWISE_INLINE void order(const Candidates& c, int n, int player, Order& out) {
    for (int i = 0; i < n; ++i) {
        const double score = c[i].reply.score;
        int j = i;
        if (player == BLACK) {
            for (; j > 0 && c[out[j - 1]].reply.score < score; --j) out[j] = out[j - 1];
        } else {
            for (; j > 0 && c[out[j - 1]].reply.score > score; --j) out[j] = out[j - 1];
        }
        out[j] = static_cast<std::uint8_t>(i);
    }
}

// Each child is searched one ply shallower. The lowest depth stays put rather
// than wrap around to the highest: both mean "search to the end".
FLIPWISE_INLINE int child_depth(int depth) { return depth == INT_MIN ? INT_MIN : depth - 1; }

// The search once per instruction set: each copy inlines everything below
// the node procedure, so each gets its own popcount and mobility code.
#define FLIPWISE_SEARCH_SIGNATURE                                                             \
    search(Sides s, int player, int depth, double alpha, double beta, std::uint64_t hash, \
           const SideView& self, SearchControl& control)
// The root: the same node, also giving its move list.
#define FLIPWISE_ROOT_SIGNATURE                                                             \
    root(Sides s, int player, int depth, double alpha, double beta, std::uint64_t hash, \
         const SideView& self, SearchControl& control, MoveList* moves)

struct Generic {
    using Mobility = ScalarMobility;
    FLIPWISE_INLINE static Bits flips_of(int sq, Bits own, Bits opp) {
        return flipwise::flips_of(sq, own, opp);
    }
    static double FLIPWISE_SEARCH_SIGNATURE;
    static double FLIPWISE_ROOT_SIGNATURE;
};
struct Popcnt : Generic {
    [[gnu::target("popcnt")]] static double FLIPWISE_SEARCH_SIGNATURE;
    [[gnu::target("popcnt")]] static double FLIPWISE_ROOT_SIGNATURE;
};
struct Avx2 {
    using Mobility = avx2::Mobility;
    [[gnu::target("avx2")]] static inline Bits flips_of(int sq, Bits own, Bits opp) {
        return avx2::flips_of(sq, own, opp);
    }
    [[gnu::target("avx2,bmi,popcnt"), gnu::flatten]] static double FLIPWISE_SEARCH_SIGNATURE;
    [[gnu::target("avx2,bmi,popcnt")]] static double FLIPWISE_ROOT_SIGNATURE;
};

// The node procedure. `self` is evaluate_for() of this position with `player`
// to move: the parent computed it to order its moves, and it is exactly this
// node's leaf score. `root_moves`, when given, receives the node's move list.
template <class Kernel>
FLIPWISE_INLINE double node(Sides s, int player, int depth, double alpha, double beta,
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
        const Sides child{s.opp & ~c.flips, s.own | square_bit(c.square) | c.flips};
        const double v = Kernel::search(child, opponent, next_depth, a, b, c.hash, c.reply, control);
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

// A leaf needs no call of its own.
double Generic::FLIPWISE_SEARCH_SIGNATURE {
    return depth == 0 ? self.score : node<Generic>(s, player, depth, alpha, beta, hash, self, control, nullptr);
}
double Generic::FLIPWISE_ROOT_SIGNATURE {
    return node<Generic>(s, player, depth, alpha, beta, hash, self, control, moves);
}
double Popcnt::FLIPWISE_SEARCH_SIGNATURE {
    return depth == 0 ? self.score : node<Popcnt>(s, player, depth, alpha, beta, hash, self, control, nullptr);
}
double Popcnt::FLIPWISE_ROOT_SIGNATURE {
    return node<Popcnt>(s, player, depth, alpha, beta, hash, self, control, moves);
}
double Avx2::FLIPWISE_SEARCH_SIGNATURE {
    return depth == 0 ? self.score : node<Avx2>(s, player, depth, alpha, beta, hash, self, control, nullptr);
}
double Avx2::FLIPWISE_ROOT_SIGNATURE {
    return node<Avx2>(s, player, depth, alpha, beta, hash, self, control, moves);
}

}  // namespace

bool kernel_supported(SearchKernel kernel) {
    switch (kernel) {
        case SearchKernel::GENERIC: return true;
        case SearchKernel::POPCNT: return __builtin_cpu_supports("popcnt");
        case SearchKernel::AVX2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("popcnt");
    }
    return false;
}

SearchResult minimax_with(SearchKernel kernel, const Board& board, int player, int depth,
                          double alpha, double beta, std::uint64_t hash, SearchControl& control) {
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
    MoveList* moves = &result.moves;
    switch (kernel) {
        case SearchKernel::GENERIC:
            result.value = Generic::root(s, player, depth, alpha, beta, hash, self, control, moves);
            break;
        case SearchKernel::POPCNT:
            result.value = Popcnt::root(s, player, depth, alpha, beta, hash, self, control, moves);
            break;
        case SearchKernel::AVX2:
            result.value = Avx2::root(s, player, depth, alpha, beta, hash, self, control, moves);
            break;
    }
    return result;
}

SearchKernel best_kernel() {
    static const SearchKernel best = kernel_supported(SearchKernel::AVX2)     ? SearchKernel::AVX2
                                     : kernel_supported(SearchKernel::POPCNT) ? SearchKernel::POPCNT
                                                                              : SearchKernel::GENERIC;
    return best;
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
