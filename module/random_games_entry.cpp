// random_games: many uniformly random games in one call, for data
// generation; no Python runs per move.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>

#include "engine/core/random_games.h"
#include "engine/core/types.h"
#include "module/bindings.h"
#include "module/board_type.h"

namespace flipwise::module {

namespace {

// Games played between two looks at Python's signals; Python's lock is
// released while they are played. A few milliseconds of play.
constexpr std::size_t CHUNK = 2048;

std::uint64_t seed_of(const py::int_& seed) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(seed.ptr());
    // All ones is both the error return and the valid seed 2**64 - 1, so the error indicator has
    // to decide. For 2**64 - 1 no error is set and the value is returned; for -1 or 2**64 one is
    // set.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // Cleared first because the repr below runs Python code, which must not start with an
        // exception pending.
        PyErr_Clear();
        throw py::value_error("seed must be an int, 0 <= seed < 2**64, got " +
                              py::repr(seed).cast<std::string>());
    }
    return value;
}

// (moves, black, white) of game g of the chunk.
py::tuple game_of(const GameRecords& records, std::size_t g) {
    // `ends` holds running totals over the chunk: with ends {60, 118}, game 0 is squares 0 to 59
    // and game 1 is squares 60 to 117, 58 moves.
    const std::size_t begin = g == 0 ? 0 : records.ends[g - 1];
    const std::size_t end = records.ends[g];
    // Created at full length with empty slots. PyList_SET_ITEM takes over the reference it is
    // given, hence the release() on each tuple.
    py::list moves(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        PyList_SET_ITEM(moves.ptr(), i - begin, square_tuple(records.squares[i]).release().ptr());
    return py::make_tuple(std::move(moves), records.black[g], records.white[g]);
}

py::list random_games(const py::int_& n_obj, const py::int_& seed, const py::object& opening) {
    const long long n = n_obj.cast<long long>();
    // Must come before the casts to size_t, where a negative n would become a huge count.
    if (n < 0) throw py::value_error("n must be 0 or more, got " + std::to_string(n));
    BoardState start{Position::start_for_black(), BLACK};
    if (!opening.is_none()) {
        const auto state = board_state(opening);
        if (!state)
            throw py::type_error("opening must be a Board, got " +
                                 py::str(py::type::handle_of(opening).attr("__name__")).cast<std::string>());
        start = *state;
    }
    // Seeded once, outside the loop, so the random sequence runs on from chunk to chunk. Seeding
    // again for each chunk would repeat the same games.
    RandomGames games(seed_of(seed));
    GameRecords records;
    py::list out(static_cast<std::size_t>(n));
    // For n = 5000 the chunks are 2048, 2048 and 904 games; for n = 0 the body does not run and
    // the empty list is returned.
    for (std::size_t done = 0; done < static_cast<std::size_t>(n);) {
        const std::size_t chunk = std::min(CHUNK, static_cast<std::size_t>(n) - done);
        // The buffers are reused, and game_of counts games from the start of the chunk, so the
        // previous chunk's records must go first.
        records.clear();
        {
            // The lock is back at the closing brace, before the signal check and the list
            // building, which both need it. The arguments of play are plain C++ values.
            py::gil_scoped_release release;
            games.play(start.position.black(start.player), start.position.white(start.player), start.player == BLACK, chunk,
                       records);
        }
        // Nonzero means a signal handler raised, as Ctrl-C does by default; that exception is
        // passed on and the games played so far are dropped.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        for (std::size_t g = 0; g < chunk; ++g)
            PyList_SET_ITEM(out.ptr(), done + g, game_of(records, g).release().ptr());
        done += chunk;
    }
    return out;
}

}  // namespace

void add_random_games(py::module_& m) {
    m.def("random_games", &random_games,
          "Play n games from the start (or from `opening`, a Board), every legal move\n"
          "equally likely at each turn, and return each as (moves, black, white): its\n"
          "moves as (col, row) in order (passes are not listed: a side without a move\n"
          "passes), then the final disc counts. The same seed gives the same games.",
          py::arg("n"), py::kw_only(), py::arg("seed"), py::arg("opening") = py::none());
}

}  // namespace flipwise::module
