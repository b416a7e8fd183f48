// The _flipwise extension module: what it registers, in this order.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // the board argument

#include "module/bindings.h"
#include "module/board_type.h"

namespace py = pybind11;

PYBIND11_MODULE(_flipwise, m) {
    // The engine's first three functions keep their places.
    m.def("init", &flipwise::module::init, "Load AI data from file (or generate fresh if missing)");
    // Registered without py::arg, like init, so Python callers can pass the path by position only.
    m.def("save", &flipwise::module::save, "Save AI data to file");
    m.def("minimax_moves", &flipwise::module::minimax_moves,
          "Run minimax. Returns {\"moves\": [(col, row), ...], \"val\": score}");
    m.def("save_unsynced", &flipwise::module::save_unsynced,
          "Save AI data to file without waiting for the disk (a power cut may lose it)");
    m.def("load_checked", &flipwise::module::load_checked,
          "init, returning its warning (None when the file loaded or does not exist) and the "
          "number of bytes the file holds past its declared records, which are not read");
    // CancelToken is registered ahead of the functions that take one, so that pybind11 can show
    // its Python name in their signatures, which are built at registration.
    flipwise::module::add_control(m);
    flipwise::module::add_search(m);
    flipwise::module::add_board(m);
    flipwise::module::add_random_games(m);
    flipwise::module::add_merge(m);
    flipwise::module::add_table(m);
    // The solver and the player's search take their weights as plain Python objects and test the
    // type at each call, so neither depends on PatternWeights being registered before or after it.
    flipwise::module::add_solve(m);
    flipwise::module::add_player_weights(m);
    flipwise::module::add_play_search(m);
}
