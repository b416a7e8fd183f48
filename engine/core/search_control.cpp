/*
 * Turns a search's limits into exceptions: check() throws SearchStopped for the first limit found
 * reached, cancellation before node count before time.
 */
#include "engine/core/search_control.h"

namespace flipwise {

const char* SearchStopped::what() const noexcept {
    switch (reason_) {
        case StopReason::DEADLINE: return "the search reached its deadline";
        case StopReason::CANCELLED: return "the search was cancelled";
        case StopReason::INTERRUPTED: return "the search was interrupted";
    }
    return "the search stopped";
}

void SearchControl::check() {
    if (cancel && cancel->load(std::memory_order_relaxed)) throw SearchStopped(StopReason::CANCELLED);
    // Shares its reason with the clock, so a handler cannot tell the two apart.
    if (node_limit && nodes_ >= *node_limit) throw SearchStopped(StopReason::DEADLINE);
    if (!deadline && !interrupted) return;
    const Clock::time_point now = Clock::now();
    if (deadline && now >= *deadline) throw SearchStopped(StopReason::DEADLINE);
    if (interrupted && now >= next_poll_) {
        // Counted from now, not from the missed poll time, so a late check causes no burst of
        // polls.
        next_poll_ = now + POLL_INTERVAL;
        if (interrupted()) throw SearchStopped(StopReason::INTERRUPTED);
    }
}

std::optional<SearchControl::Clock::duration> SearchControl::remaining() const {
    if (!deadline) return std::nullopt;
    const auto left = *deadline - Clock::now();
    // 5 ms past the deadline gives zero, not -5 ms.
    return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

}  // namespace flipwise
