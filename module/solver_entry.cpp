// The exact endgame solver's entry: like the search, run with Python's lock
// released and stoppable. It keeps nothing between calls: its table is its
// own, so it takes no lock and solves run in parallel from several threads.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/player/weights_file.h"
#include "engine/solver/search.h"
#include "module/bindings.h"
#include "module/engine_call.h"

namespace flipwise::module {

namespace {

// Holds plain C++ values, so that run_solve can fill it and the Python objects can be made from it
// afterwards.
struct Solved {
    solver::EndgameResult result;
    std::uint64_t nodes;
    double seconds;
};

// None: the weights that ship with the package, as the player's.
const player::PatternWeights& weights_of(const py::object& weights, py::object& keep) {
    // The reference returned points into the Python object stored in keep. The caller has to hold
    // keep for as long as it uses the weights, since for None it may have no other hold on the
    // shipped ones.
    keep = weights_or_shipped(weights);
    // Tested before the cast so that a wrong type gets a message naming what is expected.
    if (!py::isinstance<player::WeightsFile>(keep)) throw py::type_error("weights must be PatternWeights");
    return keep.cast<const player::WeightsFile&>().evaluation;
}

// Runs the solver with Python's lock released and gives its answer with the node count and the
// time. The EngineCall lives for the whole function, so its destructor takes Python's lock back if
// something other than SearchStopped is thrown.
Solved run_solve(const Position& pos, const Limits& limits, int threads, const player::PatternWeights& weights,
                 solver::BestMoves best) {
    EngineCall call(limits, Uses::OWN_STATE);
    try {
        const auto start = std::chrono::steady_clock::now();
        solver::EndgameResult result = solver::solve_endgame(pos.own, pos.opp, call.control(), threads, &weights, best);
        // Measured before finish(), so a wait for Python's lock does not count as solving time.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        call.finish();
        // The nodes can still be read after finish(), because that gives up locks and leaves the
        // control alone.
        return {std::move(result), call.control().nodes(), took.count()};
    } catch (const SearchStopped& stopped) {
        call.raise(stopped);
    }
}

// `board`: a Board, whose masks are used as they are, or rows of cells.
template <class BoardArg>
py::dict solve(const BoardArg& board, int player, std::optional<double> seconds, std::optional<CancelToken> cancel,
               std::optional<int> threads, const py::object& weights, bool all_best) {
    // The board, thread count and weights are turned into C++ values first, while Python's lock is
    // held; a bad one raises before the solver starts.
    const Position pos = position_arg(board, player);
    const int count = thread_count(threads);
    // Lives until the end of the function, past the solve that reads the weights through the
    // reference below.
    py::object keep;
    const player::PatternWeights& chosen = weights_of(weights, keep);
    const Solved solved = run_solve(pos, {seconds, cancel ? cancel->flag : nullptr}, count, chosen,
                                    all_best ? solver::BestMoves::ALL : solver::BestMoves::ONE);
    py::dict out;
    // An integer, unlike the score of play_search, which is a float in discs.
    out["score"] = py::int_(solved.result.score);
    out["moves"] = move_list(solved.result.moves);
    out["nodes"] = py::int_(solved.nodes);
    out["seconds"] = py::float_(solved.seconds);
    return out;
}

}  // namespace

void add_solve(py::module_& m) {
    // Exported so that Python callers can read the limit that the threads arguments of solve and
    // play_search refer to.
    m.attr("MAX_THREADS") = MAX_THREADS;
    m.def("solve", &solve<BoardState>, py::arg("board"), py::arg("player"), py::kw_only(),
          py::arg("seconds") = py::none(), py::arg("cancel") = py::none(), py::arg("threads") = 1,
          py::arg("weights") = py::none(), py::arg("all_best") = true,
          "Solve a position exactly under the full rules (passes, empties to the winner). "
          "Returns {\"score\", \"moves\", \"nodes\", \"seconds\"}: the final disc difference "
          "for the side to move under perfect play, every move that reaches it (empty when "
          "the side must pass or the game is over), the nodes searched and the time taken. "
          "Raises SearchTimeout or SearchCancelled when stopped, or what a signal handler "
          "raised. `threads`: how many threads search, at most MAX_THREADS (None: every core); the "
          "answer is the same for any number. `weights`: the pattern evaluation that orders the search "
          "(PatternWeights; None: the weights that ship with flipwise); the answer is the same for any. "
          "`all_best` False: only the first best move in the solver's order, proven (faster).");
    // The overload for rows of cells, tried after the Board one. Its defaults repeat those above;
    // changing just one list would make the same call behave differently depending on how the
    // board is given.
    m.def("solve", &solve<std::vector<std::vector<int>>>, py::arg("board"), py::arg("player"), py::kw_only(),
          py::arg("seconds") = py::none(), py::arg("cancel") = py::none(), py::arg("threads") = 1,
          py::arg("weights") = py::none(), py::arg("all_best") = true,
          "The same with the board as 8 rows of 8 cells (0 empty, 1 black, 2 white).");
}

}  // namespace flipwise::module
