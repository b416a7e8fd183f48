// The _flipwise extension module: argument conversion and the search entry.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include <cerrno>
#include <stdexcept>

#include "engine/search.h"
#include "engine/tt.h"
#include "engine/types.h"
#include "engine/zobrist.h"
#include "persistence/ai_file.h"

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

// The path as the caller gave it, for messages: undecodable bytes kept as
// surrogates, as the os module shows file names.
py::str shown_path(const std::string& path) {
    PyObject* s = PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()),
                                       "surrogateescape");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

void init(const std::string& path) {
    LoadProblem why;
    if (load_bin(path, &why)) return;
    // Start afresh, so that nothing a refused file left half-read survives.
    init_zobrist_random();
    tt.clear();
    // A missing file is the normal first run; anything else the caller should hear about.
    if (why.kind == LoadProblem::CANNOT_OPEN && why.os_errno == ENOENT) return;
    const std::string message = "AI data file " + py::repr(shown_path(path)).cast<std::string>() +
                                " was not loaded (" + why.describe() +
                                "); starting with fresh keys and an empty table";
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
}

void save(const std::string& path) {
    const SaveResult result = save_bin(path);
    if (result.kind == SaveResult::TOO_MANY_ENTRIES)
        throw std::overflow_error("the table has " + std::to_string(tt.size()) +
                                  " entries; an AI data file holds at most 4294967295");
    if (result.kind == SaveResult::OS_ERROR) {
        errno = result.os_errno;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, shown_path(path).ptr());
        throw py::error_already_set();
    }
}

}  // namespace

PYBIND11_MODULE(_flipwise, m) {
    m.def("init", &init, "Load AI data from file (or generate fresh if missing)");
    m.def("save", &save, "Save AI data to file");
    m.def("minimax_moves", &minimax_moves,
          "Run minimax. Returns {\"moves\": [(col, row), ...], \"val\": score}");
}
