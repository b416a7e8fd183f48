// The last few empties of a solve, played straight from the list of empty
// squares in parity order, without generating moves.
#pragma once

#include <array>
#include <cstddef>

#include "engine/core/bitboard.h"
#include "engine/core/final_score.h"
#include "engine/solver/context.h"
#include "engine/solver/last_flips.h"
#include "engine/solver/ordering.h"

namespace flipwise::solver {

// The squares next to each square: a square is a move only if one of them
// holds an opponent disc, a test far cheaper than finding its flips.
inline constexpr auto NEIGHBOURS = [] {
    std::array<Bits, 64> n{};
    for (int sq = 0; sq < 64; ++sq) n[sq] = adjacent(square_bit(sq));
    return n;
}();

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
        return final_score(own, opp);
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

}  // namespace flipwise::solver
