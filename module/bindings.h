// The module's functions, one source file per concept; flipwise.cpp
// registers them.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/position.h"
#include "engine/core/types.h"
#include "engine/player/evaluator.h"
#include "engine/player/probcut.h"
#include "module/board_type.h"
#include "persistence/ai_file.h"

namespace flipwise::module {

namespace py = pybind11;

// The AI data file (classic/data_entry.cpp).
void init(const std::string& path);
// init with its warning returned instead (none when the file loaded or does
// not exist), and the bytes the file holds past its declared records.
std::pair<std::optional<std::string>, std::uint64_t> load_checked(const std::string& path);
void save(const std::string& path);
// The same file, not waited for on the disk: lost or cut short by a power cut.
void save_unsynced(const std::string& path);
// OSError for a save that failed on the file (its errno, or a path that is
// not a regular file); nothing for one that did not.
void raise_save_error(const SaveResult& result, const std::string& path);

// The search entry (classic/search_entry.cpp).
py::dict minimax_moves(const std::vector<std::vector<int>>& rows, int player, int depth,
                       double alpha, double beta);
// The board and player arguments, checked (ValueError), and a move list
// as Python's list of (col, row) tuples (arguments.cpp).
void copy_board(const std::vector<std::vector<int>>& rows, Board& board);
void check_player(int player);
py::list move_list(const MoveList& moves);
// The position of a board argument with `player` to move: a Board's masks as
// they are, or rows of cells.
Position position_arg(const std::vector<std::vector<int>>& rows, int player);
Position position_arg(const BoardState& board, int player);

// More threads than this help no machine it runs on, and each brings tables
// of its own: a thousand took gigabytes for a small endgame.
inline constexpr int MAX_THREADS = 256;
// A `threads` argument checked: None is every core this process may use
// (within the limit).
int thread_count(std::optional<int> threads);

// Searches with deadlines, cancellation and node counts; the table entry of a position.
void add_search(py::module_& m);

// The exact endgame solver (solver_entry.cpp).
void add_solve(py::module_& m);

// The player's midgame search and its evaluation's weights (player_entry.cpp).
void add_play_search(py::module_& m);

// The pattern evaluation's weights (player_weights_entry.cpp), and the
// evaluation a `weights` argument names (None: the weights that ship with
// the package), with the object that keeps its weights alive.
void add_player_weights(py::module_& m);
struct ChosenEvaluator {
    py::object keep;
    player::Evaluator evaluate;
    const player::ProbCut* probcut = nullptr;  // the lines that came with the weights
};
ChosenEvaluator evaluator_of(const py::object& weights);
// The weights object a `weights` argument names: None is the shipped file's.
py::object weights_or_shipped(const py::object& weights);

// Many random games in one call (random_games_entry.cpp); Board itself is in board_type.h.
void add_random_games(py::module_& m);

// Cancel tokens and the exceptions of a stopped search (engine_call.cpp).
void add_control(py::module_& m);

// Merging another AI data file into the table (classic/merge_entry.cpp).
void add_merge(py::module_& m);

// The table's size and pruning (classic/table_entry.cpp).
void add_table(py::module_& m);

// The path as the caller gave it, for messages: undecodable bytes kept as
// surrogates, as the os module shows file names.
py::str shown_path(const std::string& path);

}  // namespace flipwise::module
