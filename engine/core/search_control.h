// How a running search learns that it must stop before it is done: a
// deadline, a flag that another thread may raise, and a check that the
// caller supplies (the binding's: Python's signal handlers).
//
// Searches count their nodes here and look at the clock and the flags only
// every CHECK_NODES nodes, so stopping costs the search nothing measurable.
// A search that must stop throws SearchStopped from a node before that node
// stores anything: every table entry left behind is a finished search of its
// position.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace flipwise {

enum class StopReason { DEADLINE, CANCELLED, INTERRUPTED };

class SearchStopped : public std::exception {
public:
    explicit SearchStopped(StopReason reason) : reason_(reason) {}
    StopReason reason() const { return reason_; }
    const char* what() const noexcept override;

private:
    StopReason reason_;
};

// Raised from any thread; the search that holds it stops at its next look.
using CancelFlag = std::atomic<bool>;

class SearchControl {
public:
    using Clock = std::chrono::steady_clock;

    // Nodes between two looks: about a tenth of a millisecond of search.
    static constexpr std::uint64_t CHECK_NODES = 1024;
    // The caller's own check is slower (it may take Python's lock): at most
    // this often, which still stops a search well within a tenth of a second.
    static constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);

    SearchControl() = default;

    std::optional<Clock::time_point> deadline;
    std::shared_ptr<const CancelFlag> cancel;
    // Stop as at a deadline once this many nodes are counted (within a
    // look's CHECK_NODES): a stop at the same point of a search each run.
    std::optional<std::uint64_t> node_limit;
    // True when the search must stop as interrupted. It may leave its reason
    // behind for the caller (a pending Python exception, say).
    std::function<bool()> interrupted;

    // Nodes counted so far by the searches run under this control.
    std::uint64_t nodes() const { return nodes_; }
    // Add the nodes of searches counted elsewhere (helper threads').
    void add_nodes(std::uint64_t n) { nodes_ += n; }

    // Count a node; every CHECK_NODES nodes, stop if the search must.
    [[gnu::always_inline]] void count_node() {
        if ((++nodes_ & (CHECK_NODES - 1)) == 0) check();
    }
    // Throw SearchStopped if the search must stop now.
    [[gnu::noinline]] void check();

    // The remaining time, or nullopt without a deadline (never negative).
    std::optional<Clock::duration> remaining() const;

private:
    std::uint64_t nodes_ = 0;
    Clock::time_point next_poll_{};
};

}  // namespace flipwise
