// The board and player arguments of the entry points, and move lists as
// Python sees them.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "engine/core/position.h"
#include "module/bindings.h"
#include "module/board_type.h"

namespace flipwise::module {

// Cells are 0, 1 or 2: the engines give no meaning to any other value.
void copy_board(const std::vector<std::vector<int>>& rows, Board& board) {
    // Only a shortage is refused: rows past the eighth, and cells past the eighth in a row, are
    // ignored.
    if (rows.size() < 8)
        throw py::value_error("board must have 8 rows, got " + std::to_string(rows.size()));
    for (int row = 0; row < 8; ++row) {
        const auto& cells = rows[row];
        if (cells.size() < 8)
            throw py::value_error("board row " + std::to_string(row) + " must have 8 cells, got " +
                                  std::to_string(cells.size()));
        for (int col = 0; col < 8; ++col) {
            const int cell = cells[col];
            if (cell != EMPTY && cell != BLACK && cell != WHITE)
                throw py::value_error("board cell (col " + std::to_string(col) + ", row " +
                                      std::to_string(row) + ") is " + std::to_string(cell) +
                                      "; cells must be 0, 1 or 2");
            // Cells are written as they pass, so a bad cell further on throws with the board
            // partly filled.
            board[row][col] = cell;
        }
    }
}

void check_player(int player) {
    if (player != BLACK && player != WHITE)
        throw py::value_error("player must be 1 or 2, got " + std::to_string(player));
}

py::list move_list(const MoveList& moves) {
    py::list out(moves.size());
    // Each move becomes a (column, row) tuple, the reverse of the board's [row][col] indexing.
    for (std::size_t i = 0; i < moves.size(); ++i)
        out[i] = py::make_tuple(moves[i].col, moves[i].row);
    return out;
}

Position position_arg(const std::vector<std::vector<int>>& rows, int player) {
    Board board;
    copy_board(rows, board);
    // Both arguments are checked before the position is built, the board first, so its error wins
    // when both are bad.
    check_player(player);
    return position_of(board, player);
}

Position position_arg(const BoardState& board, int player) {
    check_player(player);
    const Position& pos = board.position;
    // The stored position is read relative to the board's own player to recover black and white,
    // then set up again for the player asked for, who may be the other side.
    return Position::of(pos.black(board.player), pos.white(board.player), player);
}

}  // namespace flipwise::module
