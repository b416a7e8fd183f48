// Bitboard moves and flips against the square-by-square walks.
#include <gtest/gtest.h>

#include <random>

#include "board_text.h"
#include "engine/core/bitboard.h"
#include "engine/core/mobility_avx2.h"
#include "engine/classic/search.h"
#include "reference_search.h"

namespace flipwise {
namespace {

// Checks the move generator and the flip finder three ways: against square-by-square reference
// walks on random boards, against their AVX2 forms on random masks, and on two fixed long
// diagonals. Boards turn into one mask per colour and the reference's move lists into masks too,
// so what gets compared is 64-bit sets. The random generators have constant seeds, so a failure
// repeats on the next run.
struct Masks {
    Bits black = 0, white = 0;
};

Masks masks_of(const Board& b) {
    Masks m;
    for (int sq = 0; sq < 64; ++sq) {
        if (b[sq / 8][sq % 8] == BLACK) m.black |= square_bit(sq);
        if (b[sq / 8][sq % 8] == WHITE) m.white |= square_bit(sq);
    }
    return m;
}

// The mask drops the list's order, so moves found in another order are no mismatch.
Bits bits_of(const MoveList& squares) {
    Bits out = 0;
    for (const Move m : squares) out |= square_bit(square_of(m.col, m.row));
    return out;
}

TEST(Bitboard, MovesAndFlipsMatchTheWalksOnRandomBoards) {
    std::mt19937_64 rng(1);
    for (int trial = 0; trial < 3000; ++trial) {
        Board b{};
        // A percent chance of a disc per square, 0 to 99: boards run from empty to crowded.
        const int fill = static_cast<int>(rng() % 100);
        for (int sq = 0; sq < 64; ++sq) b[sq / 8][sq % 8] = (int)(rng() % 100) < fill ? 1 + (int)(rng() % 2) : 0;
        const Masks m = masks_of(b);
        const Bits empty = ~(m.black | m.white);
        for (const int p : {BLACK, WHITE}) {
            const Bits own = p == BLACK ? m.black : m.white;
            const Bits opp = p == BLACK ? m.white : m.black;
            ASSERT_EQ(legal_moves(own, opp, empty), bits_of(ref::legal_moves(b, p)));
            for (int sq = 0; sq < 64; ++sq) {
                // Empty squares that are no legal move are compared too. Square 19 goes to the
                // reference as column 3, row 2.
                if (empty & square_bit(sq)) {
                    ASSERT_EQ(flips_of(sq, own, opp), bits_of(ref::flips(b, p, sq % 8, sq / 8)));
                }
            }
        }
    }
}

TEST(Bitboard, VectorFormsFindTheSameSquares) {
    if (!kernel_supported(SearchKernel::AVX2)) GTEST_SKIP() << "no AVX2 here";
    std::mt19937_64 rng(4);
    for (int trial = 0; trial < 20000; ++trial) {
        const Bits a = rng() & rng(), b = rng() & ~a;
        const Bits empty = ~(a | b) & (rng() | rng());  // some squares neither empty nor a disc
        ASSERT_EQ(avx2::Mobility::of(a, b, empty), legal_moves(a, b, empty));
        // The opponent here is every non-empty square, b's own discs included, so the forms must
        // agree on overlapping masks too.
        ASSERT_EQ(avx2::Mobility::of(b, a | ~empty, empty), legal_moves(b, a | ~empty, empty));
        for (int sq = 0; sq < 64; ++sq)
            ASSERT_EQ(avx2::flips_of(sq, a, b), flips_of(sq, a, b)) << sq;
    }
}

TEST(Bitboard, LongDiagonalWalks) {
    using testing::board_with;
    // Six white discs between the corner and black's disc: one move, on (0,0).
    const auto six = board_with({{7, 7}}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
    Masks m = masks_of(six.cells);
    EXPECT_EQ(legal_moves(m.black, m.white, ~(m.black | m.white)), square_bit(0));
    // Seven white discs run off the board: nothing is flanked.
    const auto seven = board_with({{0, 7}}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}});
    m = masks_of(seven.cells);
    EXPECT_EQ(legal_moves(m.black, m.white, ~(m.black | m.white)), Bits{0});
}

}  // namespace
}  // namespace flipwise
