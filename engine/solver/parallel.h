// Several threads on one solve: young brothers wait. A node with enough
// empties searches its first move alone; when that does not cut it off and a
// thread is idle, the node opens its later moves (a split) and every thread
// free to help takes them one at a time, each with a null window at the
// best score found so far. A move that cuts the node off stops every thread
// still searching below it. The threads share the solve's table.
//
// What a node returns is a bound as true as one thread's (a value inside the
// window is exact), so the root's answer does not depend on the threads;
// only which positions were searched, and in what order, does.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/solver/ordering.h"

namespace flipwise::solver {

// Thrown in a thread searching below a split that was cut off: its work is
// no longer needed. It stores nothing on the way up.
struct Abandoned {};

// A node's later moves, open to idle threads. Lives on the stack of the
// thread that owns the node, which leaves only when no thread works there.
struct Split {
    // The node's children [from, n) open, at the node's state after the
    // first ones: its window's alpha and beta, its best score and move.
    Split(const Children& children, int from, int n, int alpha, int beta, int best, int best_square, int empties,
          Split* parent)
        : children(&children), n(n), beta(beta), empties(empties), parent(parent), next(from), alpha(alpha),
          best(best), best_square(best_square) {}
    Split(const Split&) = delete;
    Split& operator=(const Split&) = delete;

    const Children* children;
    int n;
    int beta;
    int empties;
    Split* parent;  // the split the owner was working under, or none
    // The root's split tests every move and keeps each value and the bound
    // it was tested at; `order`, each move's place in the ordering's order.
    // When it needs only the first best move in that order (`one_best`), a
    // move after the first known to reach the best score (`best_order`)
    // need only be shown no better.
    int* values = nullptr;
    int* bounds = nullptr;
    const int* order = nullptr;
    bool one_best = false;
    // Set when one thread takes the root's moves in turn: the solve's pass,
    // which it sets to run the selective passes on each move first.
    std::atomic<int>* passes = nullptr;
    // Set, with `passes`, when every best move is wanted: a move the passes
    // find equal to the best score then is only shown no better here, and
    // marked, so that root() tests it for a tie once the best score is final.
    bool* tie_untested = nullptr;

    std::atomic<int> next;  // the next child to take
    std::atomic<bool> cut{false};
    std::atomic<int> workers{0};
    std::atomic<bool> lost{false};  // a thread failed with moves of it in hand
    std::mutex lock;  // guards the four below
    int alpha;
    int best;
    int best_square;
    int best_order = 0;

    // True when this split or one it lies under was cut off.
    bool abandoned() const {
        for (const Split* s = this; s; s = s->parent)
            if (s->cut.load(std::memory_order_relaxed)) return true;
        return false;
    }
    bool lies_under(const Split& ancestor) const {
        for (const Split* s = parent; s; s = s->parent)
            if (s == &ancestor) return true;
        return false;
    }
};

// The open splits of a solve and its idle threads.
class Pool {
public:
    // Threads waiting for work: a node splits only when one is.
    bool anyone_idle() const { return idle_.load(std::memory_order_relaxed) > 0; }
    // An owner waiting for its split's last moves counts as idle too: the
    // threads on them may open their nodes to it.
    void idle_begin() { idle_.fetch_add(1, std::memory_order_relaxed); }
    void idle_end() { idle_.fetch_sub(1, std::memory_order_relaxed); }

    void open(Split& s) {
        {
            const std::lock_guard guard(mutex_);
            open_.push_back(&s);
            has_open_.store(true, std::memory_order_relaxed);
        }
        wake_.notify_one();
    }
    // No thread joins `s` from now on.
    void close(Split& s) {
        const std::lock_guard guard(mutex_);
        open_.erase(std::remove(open_.begin(), open_.end(), &s), open_.end());
        has_open_.store(!open_.empty(), std::memory_order_relaxed);
    }

    // The open split with the most empties (below `under` when given) that
    // still has moves, joined; or none.
    Split* join(const Split* under) {
        const std::lock_guard guard(mutex_);
        Split* found = nullptr;
        for (Split* s : open_)
            if (s->next.load(std::memory_order_relaxed) < s->n && !s->cut.load(std::memory_order_relaxed) &&
                (!under || s->lies_under(*under)) && (!found || s->empties > found->empties))
                found = s;
        if (found) found->workers.fetch_add(1, std::memory_order_relaxed);
        return found;
    }
    static void leave(Split& s) { s.workers.fetch_sub(1, std::memory_order_release); }

    // An idle thread's wait for a split to join; none once the solve is over.
    Split* wait_for_work() {
        idle_.fetch_add(1, std::memory_order_relaxed);
        Split* s = nullptr;
        // Spin a little first: a split's moves are short work, and a
        // thread woken from sleep comes too late for most of them.
        for (int i = 0; i < SPINS && !s && !over_.load(std::memory_order_relaxed); ++i) {
            if (has_open_.load(std::memory_order_relaxed) || i % 64 == 0) s = join(nullptr);
            if (!s) __builtin_ia32_pause();
        }
        while (!s) {
            std::unique_lock guard(mutex_);
            if (over_) break;
            if (open_.empty()) wake_.wait_for(guard, std::chrono::milliseconds(1));
            guard.unlock();
            s = join(nullptr);
        }
        idle_.fetch_sub(1, std::memory_order_relaxed);
        return s;
    }

    void end() {
        {
            const std::lock_guard guard(mutex_);
            over_ = true;
        }
        wake_.notify_all();
    }

private:
    static constexpr int SPINS = 4096;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Split*> open_;
    std::atomic<bool> has_open_{false};
    std::atomic<int> idle_{0};
    std::atomic<bool> over_{false};
};

}  // namespace flipwise::solver
