// The search entry: argument conversion, the search with Python's lock
// released, and the result as Python objects.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "engine/classic/search.h"
#include "engine/classic/tt.h"
#include "engine/core/types.h"
#include "engine/classic/zobrist.h"
#include "module/bindings.h"
#include "module/engine_call.h"

namespace flipwise::module {

namespace {

bool keys_unset() {
    // One nonzero key settles the answer, so once the player keys are set the loop over the 64
    // squares is not reached.
    if (g_zob_player_b != 0 || g_zob_player_w != 0) return false;
    for (int i = 0; i < 64; ++i)
        if (g_zob_b[i] != 0 || g_zob_w[i] != 0) return false;
    return true;
}

// Zero keys make every position share one entry; say so, once.
void warn_without_keys() {
    static std::atomic<bool> warned{false};
    // The order matters. The flag is read first because it is cheap, and exchange comes last so
    // that a call made with keys set does not use up the warning. If two threads both get past
    // keys_unset(), exchange gives false to just one of them, and that one warns.
    if (warned.load() || !keys_unset() || warned.exchange(true)) return;
    // A nonzero result means the warning filters turned the warning into an exception, which is
    // already pending. The search is then not run, but the flag stays set, so the next call goes
    // ahead without a warning.
    if (PyErr_WarnEx(PyExc_RuntimeWarning,
                     "minimax_moves before init(): without init every position shares one "
                     "table entry, so answers may belong to other positions; call "
                     "flipwise.init(path) first",
                     1) != 0)
        throw py::error_already_set();
}

struct Found {
    SearchResult result;
    std::uint64_t nodes;
    std::optional<TTBound> entry;  // the root's entry after the search
};

// Hashing, searching and probing share one EngineCall, so no other call under the engine's lock
// can change the keys or the table between them. The constructor stands outside the try because it
// raises its own Python exception when the limits run out during the wait for the lock.
Found run_search(const Board& board, int player, int depth, double alpha, double beta,
                 const Limits& limits) {
    EngineCall call(limits);
    try {
        const std::uint64_t hash = full_hash(board, player);
        SearchResult result = minimax(board, player, depth, alpha, beta, hash, call.control());
        // Filled before finish(), which gives up the engine's lock: after that another thread's
        // search could replace the root's entry. If a signal handler raised, finish() throws and
        // this answer is dropped.
        Found found{std::move(result), call.control().nodes(), tt.probe(hash)};
        call.finish();
        return found;
    } catch (const SearchStopped& stopped) {
        // raise() does not return, so this path needs no result.
        call.raise(stopped);
    }
}

py::dict search(const std::vector<std::vector<int>>& rows, int player, int depth, double alpha,
                double beta, std::optional<double> seconds, std::optional<CancelToken> cancel) {
    Board board;
    // The rows and the player are checked while Python's lock is still held, so a bad argument is
    // reported without waiting for the engine.
    copy_board(rows, board);
    check_player(player);
    warn_without_keys();
    // The optional holds a copy of the token, but the copy shares its flag with the Python object,
    // so cancel() from another thread reaches this search. A null flag means no token was given.
    const Found found = run_search(board, player, depth, alpha, beta,
                                   {seconds, cancel ? cancel->flag : nullptr});
    py::dict out;
    out["moves"] = move_list(found.result.moves);
    out["val"] = py::float_(found.result.value);
    out["nodes"] = py::int_(found.nodes);
    // Both arms of the conditional need a common type, hence the py::object around the integer.
    out["table_depth"] = found.entry ? py::object(py::int_(found.entry->depth)) : py::none();
    return out;
}

py::object lookup(const std::vector<std::vector<int>>& rows, int player) {
    Board board;
    copy_board(rows, board);
    check_player(player);
    std::optional<TTBound> entry;
    MoveList moves;
    {
        EngineCall call;
        // The hash is computed inside the block because it depends on the shared keys. The entry
        // and its moves are read under the same lock, so they come from the same state of the
        // table.
        const std::uint64_t hash = full_hash(board, player);
        entry = tt.probe(hash);
        if (entry) moves = tt.moves(hash);
    }
    if (!entry) return py::none();
    py::dict out;
    out["value"] = py::float_(entry->value);
    out["flag"] = py::str(std::string(1, entry->flag));
    out["depth"] = py::int_(entry->depth);
    out["moves"] = move_list(moves);
    return out;
}

}  // namespace

py::dict minimax_moves(const std::vector<std::vector<int>>& rows, int player, int depth,
                       double alpha, double beta) {
    Board board;
    copy_board(rows, board);
    check_player(player);
    warn_without_keys();
    // Empty limits mean no deadline and no token; a Python signal handler that raises can still
    // end the call.
    const Found found = run_search(board, player, depth, alpha, beta, {});

    py::dict result;
    result["moves"] = move_list(found.result.moves);
    result["val"] = py::float_(found.result.value);
    return result;
}

void add_search(py::module_& m) {
    m.def("search", &search, py::arg("board"), py::arg("player"), py::arg("depth"),
          py::arg("alpha"), py::arg("beta"), py::kw_only(), py::arg("seconds") = py::none(),
          py::arg("cancel") = py::none(),
          "minimax_moves with a time budget and a cancel token. Returns {\"moves\", \"val\", "
          "\"nodes\", \"table_depth\"}: table_depth is the depth of the root's table entry "
          "after the search. Raises SearchTimeout or SearchCancelled when stopped, or what a "
          "signal handler raised.");
    m.def("lookup", &lookup, py::arg("board"), py::arg("player"),
          "The table's entry for a position: {\"value\", \"flag\", \"depth\", \"moves\"}, or None.");
}

}  // namespace flipwise::module
