// One call into an engine: run with Python's lock released, under a deadline,
// a cancel token and Python's signal handlers.
//
// The classic engine's state (the keys and the table) is process-wide and its
// searches are not reentrant, so one lock serialises every call that uses
// it: such calls from several threads give the answers of the same calls made
// in some order, one after another. The player and the solver own what they
// use (their tables live for one call), so their calls take no lock and run
// in parallel with each other and with the classic engine. A call runs with
// Python's lock released, so other Python threads go on;
// Python's signal handlers still run in the main thread every few
// milliseconds, and one that raises (Ctrl-C's KeyboardInterrupt) stops the
// call with that exception.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/core/search_control.h"

namespace flipwise::module {

namespace py = pybind11;

class SignalPoll;

// A flag a Python caller raises from any thread to stop a search it started.
struct CancelToken {
    std::shared_ptr<CancelFlag> flag = std::make_shared<CancelFlag>(false);
};

// How the caller limits a call: a time budget in seconds from now, a token.
struct Limits {
    std::optional<double> seconds;
    std::shared_ptr<const CancelFlag> cancel;
};

// What a call touches: the classic engine's shared table and keys, or only
// what it owns.
enum class Uses { SHARED_TABLE, OWN_STATE };

class EngineCall {
public:
    // Release Python's lock and, for the shared table, take the engine's.
    // Raises what a Python signal handler raised, or the stop exception when
    // the limits run out while waiting.
    explicit EngineCall(const Limits& limits = {}, Uses uses = Uses::SHARED_TABLE);
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;
    ~EngineCall();

    // The control for the searches of this call: the deadline, the token and
    // the check for Python's signals.
    SearchControl& control() { return control_; }

    // Take Python's lock back and drop the engine's if held (also done, quietly,
    // on destruction); then raise what a signal handler raised during the call,
    // even when the search answered anyway. A call that searched ends with
    // finish() before it reads the answer.
    void finish();
    // The same for a stopped search, then its Python exception.
    [[noreturn]] void raise(const SearchStopped& stopped);

private:
    void release();

    std::shared_ptr<SignalPoll> poll_;
    SearchControl control_;
    std::optional<py::gil_scoped_release> released_;
    std::unique_lock<std::timed_mutex> lock_;
};

// The exception types of a stopped search, by reason; INTERRUPTED has none
// (the signal handler's own exception is raised).
py::object stop_exception(StopReason reason);

}  // namespace flipwise::module
