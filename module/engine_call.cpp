#include "module/engine_call.h"

#include <pybind11/pybind11.h>

#include <cmath>
#include <stdexcept>

#include "module/bindings.h"

namespace flipwise::module {

namespace {

// Timed, so that a waiting thread can wake at intervals and check its own limits.
std::timed_mutex& engine_mutex() {
    static std::timed_mutex mutex;
    return mutex;
}

// Python runs signal handlers in the main thread only; elsewhere there is
// nothing to poll.
bool on_main_thread() {
    const py::object main = py::module_::import("threading").attr("main_thread")();
    return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

}  // namespace

// With Python's lock released: run pending signal handlers. True when one
// raised; its exception is left pending for finish() to raise. Outside the
// main thread there is nothing to run, and the lock is not taken again.
class SignalPoll {
public:
    bool operator()() {
        if (main_ == false) return false;
        py::gil_scoped_acquire acquire;
        if (raised_) return true;  // its exception is pending: run no other handler
        if (!main_) {
            try {
                main_ = on_main_thread();
            } catch (py::error_already_set& e) {
                // A handler ran inside the check (only the main thread runs them) and raised.
                e.restore();
                main_ = true;
                return raised_ = true;
            }
        }
        raised_ = *main_ && PyErr_CheckSignals() != 0;
        return raised_;
    }
    bool raised() const { return raised_; }

private:
    std::optional<bool> main_;  // found out at the first poll: most calls never poll
    bool raised_ = false;
};

EngineCall::EngineCall(const Limits& limits, Uses uses) : poll_(std::make_shared<SignalPoll>()) {
    if (limits.seconds) {
        if (std::isnan(*limits.seconds)) throw py::value_error("seconds must be a number, got nan");
        const double s = std::max(0.0, std::min(*limits.seconds, 1e9));
        control_.deadline = SearchControl::Clock::now() +
                            std::chrono::duration_cast<SearchControl::Clock::duration>(
                                std::chrono::duration<double>(s));
    }
    control_.cancel = limits.cancel;
    control_.interrupted = [poll = poll_] { return (*poll)(); };
    released_.emplace();
    if (uses == Uses::OWN_STATE) return;
    std::unique_lock<std::timed_mutex> lock(engine_mutex(), std::defer_lock);
    try {
        // Waiting for another thread's search: still stoppable, like a search.
        while (!lock.try_lock_for(SearchControl::POLL_INTERVAL)) control_.check();
    } catch (const SearchStopped& stopped) {
        raise(stopped);
    }
    lock_ = std::move(lock);
}

EngineCall::~EngineCall() { release(); }

void EngineCall::release() {
    if (lock_.owns_lock()) lock_.unlock();
    released_.reset();
}

void EngineCall::finish() {
    release();
    // A search may answer although it was told to stop (the player's keeps
    // the depths it finished): the handler's exception still ends the call.
    if (poll_->raised() && PyErr_Occurred()) throw py::error_already_set();
}

void EngineCall::raise(const SearchStopped& stopped) {
    finish();
    PyErr_SetString(stop_exception(stopped.reason()).ptr(), stopped.what());
    throw py::error_already_set();
}

py::object stop_exception(StopReason reason) {
    const py::module_ m = py::module_::import("flipwise._flipwise");
    switch (reason) {
        case StopReason::DEADLINE: return m.attr("SearchTimeout");
        case StopReason::CANCELLED: return m.attr("SearchCancelled");
        case StopReason::INTERRUPTED: break;
    }
    // Reached for INTERRUPTED, which raise passes on when no exception is pending.
    return m.attr("SearchStopped");
}

namespace {

py::object new_exception(py::module_& m, const char* name, py::handle bases, const char* doc) {
    const std::string qualified = std::string("flipwise._flipwise.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (!type) throw py::error_already_set();
    py::object result = py::reinterpret_steal<py::object>(type);
    m.add_object(name, result);
    return result;
}

}  // namespace

void add_control(py::module_& m) {
    py::class_<CancelToken>(m, "CancelToken",
                            "A flag that stops the searches given it, raised from any thread.")
        .def(py::init<>())
        .def(
            "cancel", [](CancelToken& t) { t.flag->store(true); },
            "Stop every search that holds this token (and any later one given it).")
        .def_property_readonly(
            "cancelled", [](const CancelToken& t) { return t.flag->load(); },
            "Whether cancel() has been called.");

    // Made first because the two types below derive from it.
    const py::object stopped =
        new_exception(m, "SearchStopped", PyExc_Exception,
                      "A search stopped before it was done: its result is not given.");
    // With two bases, a timeout is caught by handlers for SearchStopped and for Python's
    // TimeoutError alike.
    new_exception(m, "SearchTimeout", py::make_tuple(stopped, py::handle(PyExc_TimeoutError)),
                  "A search reached its deadline before it was done.");
    new_exception(m, "SearchCancelled", stopped,
                  "A search was cancelled through its CancelToken before it was done.");
}

}  // namespace flipwise::module
