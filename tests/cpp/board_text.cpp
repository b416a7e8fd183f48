/*
 * Builds boards for tests from text, disc lists or random play, and picks out one colour's discs
 * as a bit mask. Random games begin at the four-disc start and take their moves from the
 * square-by-square reference rules. A colour is 1 or 2, so 3 minus it is the opponent.
 */
#include "board_text.h"

#include <vector>

#include "reference_search.h"

namespace flipwise::testing {

TestBoard parse_board(const std::array<std::string_view, 8>& rows) {
    TestBoard b;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const char ch = rows[r][c];
            b.cells[r][c] = ch == 'X' ? 1 : ch == 'O' ? 2 : ch == '.' ? 0 : ch - '0';
        }
    return b;
}

TestBoard start_board() {
    return board_with({{4, 3}, {3, 4}}, {{3, 3}, {4, 4}});
}

TestBoard board_with(std::initializer_list<Move> black, std::initializer_list<Move> white) {
    TestBoard b;
    for (const Move m : black) b.cells[m.row][m.col] = 1;
    for (const Move m : white) b.cells[m.row][m.col] = 2;
    return b;
}

Position random_position(std::mt19937_64& rng, int discs) {
    Position pos{start_board(), 1};
    int on_board = 4;
    while (on_board < discs) {
        std::vector<Move> moves = ref::legal_moves(pos.board.cells, pos.player);
        if (moves.empty()) {
            pos.player = 3 - pos.player;
            moves = ref::legal_moves(pos.board.cells, pos.player);
            // Neither side can move, so the game is over with fewer discs than asked for.
            if (moves.empty()) break;
        }
        const Move m = moves[rng() % moves.size()];
        ref::play(pos.board.cells, pos.player, m);
        pos.player = 3 - pos.player;
        ++on_board;
    }
    // The last move may have left the next side stuck, so the turn passes back.
    if (ref::legal_moves(pos.board.cells, pos.player).empty()) pos.player = 3 - pos.player;
    return pos;
}

Bits mask_of(const Board& board, int colour) {
    Bits b = 0;
    for (int sq = 0; sq < 64; ++sq)
        if (board[sq / 8][sq % 8] == colour) b |= square_bit(sq);
    return b;
}

}  // namespace flipwise::testing
