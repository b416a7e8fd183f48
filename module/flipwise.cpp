// The _flipwise extension module: argument conversion and the search entry.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "engine/search.h"
#include "engine/types.h"
#include "engine/zobrist.h"

namespace py = pybind11;
using namespace flipwise;

namespace {

// The search unmakes a move by turning discs back to the opponent's colour, so
// any cell value but 0, 1 and 2 would come back changed: refuse it up front.
void copy_board(const std::vector<std::vector<int>>& rows, Board& board) {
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
            board[row][col] = cell;
        }
    }
}

py::dict minimax_moves(const std::vector<std::vector<int>>& rows, int player, int depth,
                       double alpha, double beta) {
    Board board;
    copy_board(rows, board);
    if (player != BLACK && player != WHITE)
        throw py::value_error("player must be 1 or 2, got " + std::to_string(player));
    const SearchResult found =
        minimax(board, player, depth, alpha, beta, full_hash(board, player));

    py::dict result;
    py::list moves(found.moves.size());
    for (std::size_t i = 0; i < found.moves.size(); ++i)
        moves[i] = py::make_tuple(found.moves[i].col, found.moves[i].row);
    result["moves"] = std::move(moves);
    result["val"] = py::float_(found.value);
    return result;
}

}  // namespace

PYBIND11_MODULE(_flipwise, m) {
    m.def("minimax_moves", &minimax_moves,
          "Run minimax. Returns {\"moves\": [(col, row), ...], \"val\": score}");
}
