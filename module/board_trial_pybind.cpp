// Trial only: the hot part of Board through pybind11, to time its call cost.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <utility>

#include "engine/position.h"
#include "engine/types.h"
#include "module/board_type.h"

namespace flipwise::module {

// Keeps a position by colour and converts to the engine's own/opp view for the rules: pos() puts
// the side to move first, and of() undoes that for the player it is given. The legal mask is
// worked out once in of(), so listing moves, checking a play and the two end tests start from a
// stored value. Play and pass return a new PBBoard and leave the receiver unchanged.
struct PBBoard {
    Bits black = Position::start_for_black().own;
    Bits white = Position::start_for_black().opp;
    Bits legal = Position::start_for_black().moves();
    int player = BLACK;
    Position pos() const { return player == BLACK ? Position{black, white} : Position{white, black}; }
    static PBBoard of(const Position& p, int player) {
        PBBoard b;
        b.player = player;
        b.black = player == BLACK ? p.own : p.opp;
        b.white = player == BLACK ? p.opp : p.own;
        b.legal = p.moves();
        return b;
    }
};

void add_board_trial(py::module_& m) {
    py::class_<PBBoard>(m, "_PyBindBoard")
        .def(py::init<>())
        .def("legal_moves",
             [](const PBBoard& b) {
                 py::list out(std::popcount(b.legal));
                 Py_ssize_t i = 0;
                 // m &= m - 1 clears the lowest set bit, so squares come out in rising order and i
                 // ends at the list's size.
                 for (Bits m = b.legal; m; m &= m - 1, ++i)
                     PyList_SET_ITEM(out.ptr(), i, square_tuple(first_square(m)).release().ptr());
                 return out;
             })
        .def("play",
             [](const PBBoard& b, std::pair<int, int> sq) {
                 const int s = sq.second * 8 + sq.first;
                 // The range tests come first, so square_bit(s) is evaluated just for squares 0 to
                 // 63.
                 if (sq.first < 0 || sq.first > 7 || sq.second < 0 || sq.second > 7 ||
                     !(b.legal & square_bit(s)))
                     throw py::value_error("illegal");
                 return PBBoard::of(b.pos().play(s), opponent_of(b.player));
             })
        .def("pass_turn", [](const PBBoard& b) { return PBBoard::of(b.pos().passed(), opponent_of(b.player)); })
        .def_property_readonly("must_pass", [](const PBBoard& b) { return !b.legal && b.pos().opponent_moves(); })
        .def_property_readonly("game_over", [](const PBBoard& b) { return !b.legal && !b.pos().opponent_moves(); });
}

}  // namespace flipwise::module
