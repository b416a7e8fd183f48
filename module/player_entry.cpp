// The player's midgame search (engine/player/search.h): run like the other
// searches, with Python's lock released and stoppable, on one thread or
// several. Its table is its own and lives for one call; the engine's shared
// table is not touched, so it takes no lock and searches run in parallel
// from several threads.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "engine/player/evaluator.h"
#include "engine/player/search.h"
#include "module/bindings.h"
#include "module/engine_call.h"

namespace flipwise::module {

namespace {

// `board`: a Board, whose masks are used as they are, or rows of cells.
template <class BoardArg>
py::dict play_search(const BoardArg& board, int player, std::optional<int> depth, std::optional<double> seconds,
                     std::optional<CancelToken> cancel, const py::object& weights, bool probcut,
                     std::optional<int> threads, const py::object& on_depth) {
    const Position m = position_arg(board, player);
    // The result carries the Python weights object along with a pointer to the probcut lines
    // inside it, so it has to live until the search is over.
    const ChosenEvaluator chosen = evaluator_of(weights);
    if (depth && *depth < 1) throw py::value_error("depth must be at least 1, got " + std::to_string(*depth));
    const int count = thread_count(threads);
    const Bits empty = ~(m.own | m.opp);
    // Both sides are tested because a side without a move may still have to pass: the game is over
    // only when neither can move. A position where just the opponent can move is therefore
    // searched.
    if (!legal_moves(m.own, m.opp, empty) && !legal_moves(m.opp, m.own, empty))
        throw py::value_error("the game is over: there is nothing to search");
    // Called with Python's lock taken back; what it raises ends the search
    // and is raised once the lock is ours again.
    std::exception_ptr failed;
    player::DepthDone told;
    if (!on_depth.is_none()) {
        // The lambda refers to failed and on_depth by reference; both outlive the search, which
        // ends inside the block below. Without a callback, told stays as default-constructed.
        told = [&](const player::PlaySearchResult& r) {
            py::gil_scoped_acquire lock;
            try {
                // The score is made a double before the division, so that a fraction of a disc is
                // kept.
                const py::float_ score(static_cast<double>(r.score) / player::SCORE_UNIT);
                // The answer is judged by Python's truth rules, so a callback that returns nothing
                // gives None, which counts as false and ends the search after that depth.
                return static_cast<bool>(py::bool_(on_depth(r.depth, score, move_list(r.moves), move_list(r.principal_variation))));
            } catch (...) {
                // The exception is stored instead of being thrown through the search, which runs
                // with Python's lock released. Returning false asks the search to stop, and the
                // stored exception is rethrown below.
                failed = std::current_exception();
                return false;
            }
        };
    }
    // Declared outside the block so that they outlive the EngineCall: the Python objects made from
    // them need Python's lock, which is back once the block ends.
    player::PlaySearchResult result;
    std::uint64_t nodes = 0;
    double took = 0;
    {
        // OWN_STATE skips the engine's lock, so this does not wait for a classic search running in
        // another thread.
        EngineCall call({seconds, cancel ? cancel->flag : nullptr}, Uses::OWN_STATE);
        try {
            const auto start = std::chrono::steady_clock::now();
            // A null probcut pointer turns the cuts off. It is passed when the caller says so, and
            // also when the weights file holds no probcut lines.
            result = player::play_search(m.own, m.opp, depth, call.control(), chosen.evaluate,
                                         probcut ? chosen.probcut : nullptr, count, told);
            // Taken before finish(), which may have to wait for Python's lock; that wait is not
            // part of the time reported.
            took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            nodes = call.control().nodes();
            // finish() throws if a signal handler raised, even though the search returned a
            // result. That exception then wins over one stored from the callback, as the rethrow
            // below is not reached.
            call.finish();
        } catch (const SearchStopped& stopped) {
            call.raise(stopped);
        }
    }
    // Rethrown only after the EngineCall is gone, so that Python's lock is held while the
    // exception travels back to the caller.
    if (failed) std::rethrow_exception(failed);
    py::dict out;
    out["moves"] = move_list(result.moves);
    out["score"] = py::float_(static_cast<double>(result.score) / player::SCORE_UNIT);
    out["depth"] = py::int_(result.depth);
    out["exact"] = py::bool_(result.exact);
    out["pv"] = move_list(result.principal_variation);
    out["nodes"] = py::int_(nodes);
    out["seconds"] = py::float_(took);
    return out;
}

}  // namespace

void add_play_search(py::module_& m) {
    // pybind11 tries overloads in the order they were registered, so a Board is matched here and
    // rows fall through to the second one. The two lists of arguments and defaults are written out
    // separately and have to be kept in step.
    m.def("play_search", &play_search<BoardState>, py::arg("board"), py::arg("player"), py::kw_only(),
          py::arg("depth") = py::none(), py::arg("seconds") = py::none(), py::arg("cancel") = py::none(),
          py::arg("weights") = py::none(), py::arg("probcut") = true, py::arg("threads") = 1,
          py::arg("on_depth") = py::none(),
          "The player's midgame search: iterative deepening under the full rules (passes, "
          "exact scores at the game's end) over its own evaluation, to `depth` or until "
          "`seconds` run out (the deepest depth finished counts; depth 1 always finishes). "
          "Returns {\"moves\", \"score\", \"depth\", \"exact\", \"nodes\", \"seconds\", \"pv\"}: every move "
          "proven to reach the best score (empty when the side must pass), the score in discs "
          "for the side to move, the depth completed, whether it reached every line's end, "
          "the nodes, the time and the line expected from here (a best move, then the "
          "table's best reply to each, up to the first pass). Raises SearchCancelled when cancelled, what a signal "
          "handler raised, or ValueError for a finished game. Needs no init. With `probcut`, "
          "the weights' probcut lines (if they have any) cut nodes short of the game's end. "
          "`threads`: how many threads search together, sharing the table, at most MAX_THREADS (None: "
          "every core); without probcut the score at a depth is the same for any number. "
          "`on_depth(depth, score, moves, line)`, when given, is called as each depth but the last "
          "possible completes, with its line as \"pv\" has it; a false answer ends the search there "
          "(what it raises is raised).");
    using Rows = std::vector<std::vector<int>>;
    m.def("play_search", &play_search<Rows>, py::arg("board"), py::arg("player"), py::kw_only(),
          py::arg("depth") = py::none(), py::arg("seconds") = py::none(), py::arg("cancel") = py::none(),
          py::arg("weights") = py::none(), py::arg("probcut") = true, py::arg("threads") = 1,
          py::arg("on_depth") = py::none(),
          "The same with the board as 8 rows of 8 cells (0 empty, 1 black, 2 white).");
}

}  // namespace flipwise::module
