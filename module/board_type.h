// flipwise.Board, a compiled type: what the other parts of the module use.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "engine/core/bitboard.h"

namespace flipwise::module {

namespace py = pybind11;

// The discs of a Board and the side to move.
struct BoardState {
    Bits black = 0;
    Bits white = 0;
    int player = 1;
};

// Board and IllegalMoveError, added to the module.
void add_board(py::module_& m);

// The state of `obj` when it is a Board (a subclass's instance included).
std::optional<BoardState> board_state(py::handle obj);

// The (col, row) tuple of square row * 8 + col: one object per square,
// shared by every list of moves (a new reference).
py::tuple square_tuple(int sq);

}  // namespace flipwise::module
