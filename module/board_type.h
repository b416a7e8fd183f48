// flipwise.Board, a compiled type: what the other parts of the module use.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "engine/core/position.h"

namespace flipwise::module {

namespace py = pybind11;

// A Board's position, from the side to move's view, and that side.
struct BoardState {
    Position position{};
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

// A Board as an entry point's argument: only a Board (or a subclass's
// instance) converts, so that an overload taking rows of cells comes next.
namespace pybind11::detail {
template <>
struct type_caster<flipwise::module::BoardState> {
    PYBIND11_TYPE_CASTER(flipwise::module::BoardState, const_name("Board"));
    bool load(handle src, bool) {
        const auto state = flipwise::module::board_state(src);
        if (!state) return false;
        value = *state;
        return true;
    }
};
}  // namespace pybind11::detail
