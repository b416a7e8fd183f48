#include "engine/solver/search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/core/final_score.h"
#include "engine/core/kernel.h"
#include "engine/core/position.h"
#include "engine/solver/context.h"
#include "engine/solver/endgame_settings.h"
#include "engine/solver/last_squares.h"
#include "engine/solver/ordering.h"
#include "engine/solver/stability.h"
#include "engine/solver/table.h"

namespace flipwise::solver {

namespace {

// The side to move has no move: it passes, or the game is over.
template <class K>
FLIPWISE_INLINE int no_move(Context& ctx, Bits own, Bits opp, int alpha, int beta, Bits empty) {
    if (K::Mobility::of(opp, own, empty) == 0) return final_score(own, opp);
    return -K::node(ctx, opp, own, -beta, -alpha);
}

// A few empties more: moves in parity order, then by square class; neither
// sorting nor the table pays this near the end.
template <class K>
FLIPWISE_INLINE int shallow(Context& ctx, Bits own, Bits opp, int alpha, int beta, Bits empty) {
    ctx.control.count_node();
    const Bits moves = K::Mobility::of(own, opp, empty);
    if (!moves) return no_move<K>(ctx, own, opp, alpha, beta, empty);
    const Bits odd = odd_regions(empty);
    int best = -INF;
    for (const Bits region : {odd, ~odd}) {
        for (const Bits squares : SQUARE_CLASSES) {
            for (Bits m = moves & region & squares; m; m &= m - 1) {
                const int sq = std::countr_zero(m);
                const Bits flips = K::flips_of(sq, own, opp);
                const int v = -K::node(ctx, opp & ~flips, own | flips | square_bit(sq), -beta,
                                       -std::max(alpha, best));
                if (v > best) {
                    best = v;
                    if (v >= beta) return v;
                }
            }
        }
    }
    return best;
}

// A child the table already proves at least as good as beta cuts the node
// before any search (enhanced transposition cut-off); -INF when none does.
FLIPWISE_INLINE int transposition_cut(const Table& table, const Children& children, int n) {
    int best = -INF;
    for (int i = 0; i < n; ++i)
        if (const std::optional<TableEntry> e = table.find(children[i].pos.own, children[i].pos.opp))
            best = std::max(best, -e->upper);
    return best;
}

// The upper plies: sorted moves, the first searched with the full window
// and the rest with a null window (re-searched only when one does better),
// and the table.
template <class K>
FLIPWISE_INLINE int sorted(Context& ctx, Bits own, Bits opp, int alpha, int beta, Bits empty, int empties) {
    ctx.control.count_node();
    const bool tabled = empties >= TABLE_MIN_EMPTIES;
    int hint = NO_MOVE;
    if (tabled) {
        if (const std::optional<TableEntry> e = ctx.table.find(own, opp)) {
            if (e->lower >= beta) return e->lower;
            if (e->upper <= alpha || e->lower == e->upper) return e->upper;
            alpha = std::max(alpha, static_cast<int>(e->lower));
            beta = std::min(beta, static_cast<int>(e->upper));
            hint = e->move;
        }
    }
    // Stable discs are a subset of the opponent's: when even all of them
    // would leave the ceiling at beta or above, skip the costly count.
    if (alpha >= STABILITY_MIN_ALPHA && 64 - 2 * count(opp) < beta) {
        if (const int ceiling = stability_ceiling(own, opp); ceiling <= alpha) return ceiling;
        else beta = std::min(beta, ceiling);
    }
    const Bits moves = K::Mobility::of(own, opp, empty);
    if (!moves) return no_move<K>(ctx, own, opp, alpha, beta, empty);

    const int window_low = alpha;
    int best = -INF;
    int best_square = NO_MOVE;
    // The table's move first, before the others are made and ordered: it
    // cuts most often, and then that work is saved.
    Bits rest = moves;
    if (hint != NO_MOVE) {
        const Bits flips = K::flips_of(hint, own, opp);
        best = -K::node(ctx, opp & ~flips, own | flips | square_bit(hint), -beta, -alpha);
        best_square = hint;
        if (best >= beta) {
            ctx.table.store(own, opp, window_low, beta, best, best_square);
            return best;
        }
        alpha = std::max(alpha, best);
        rest &= ~square_bit(hint);
    }

    Children children;
    const int n = order_moves<K>(ctx, own, opp, empty, rest, children);
    if (empties - 1 >= TABLE_MIN_EMPTIES) {
        if (const int v = transposition_cut(ctx.table, children, n); v >= beta) return v;
    }
    for (int i = 0; i < n; ++i) {
        const Child& c = children[i];
        int v;
        if (best_square == NO_MOVE) {
            v = -K::node(ctx, c.pos.own, c.pos.opp, -beta, -alpha);
        } else {
            v = -K::node(ctx, c.pos.own, c.pos.opp, -alpha - 1, -alpha);
            if (v > alpha && v < beta) v = -K::node(ctx, c.pos.own, c.pos.opp, -beta, -alpha);
        }
        if (v > best) {
            best = v;
            best_square = c.square;
            if (v > alpha) alpha = v;
            if (v >= beta) break;
        }
    }
    if (tabled) ctx.table.store(own, opp, window_low, beta, best, best_square);
    return best;
}

template <class K>
FLIPWISE_INLINE int node_of(Context& ctx, Bits own, Bits opp, int alpha, int beta) {
    const Bits empty = ~(own | opp);
    const int empties = count(empty);
    if (empties >= SORTED_MIN_EMPTIES) return sorted<K>(ctx, own, opp, alpha, beta, empty, empties);
    if (empties > LAST_MOVES) return shallow<K>(ctx, own, opp, alpha, beta, empty);
    static_assert(LAST_MOVES == 4);
    switch (empties) {
        case 4: return last_empties<K, 4>(ctx, own, opp, alpha, beta, empty);
        case 3: return last_empties<K, 3>(ctx, own, opp, alpha, beta, empty);
        case 2: return last_empties<K, 2>(ctx, own, opp, alpha, beta, empty);
        case 1: return last_empties<K, 1>(ctx, own, opp, alpha, beta, empty);
        default: ctx.control.count_node(); return final_score(own, opp);
    }
}

// The solver as kernel.h compiles it per instruction set.
struct Solver {
    using Signature = int(Context&, Bits, Bits, int, int);
    template <class K>
    FLIPWISE_INLINE static int node(Context& ctx, Bits own, Bits opp, int alpha, int beta) {
        return node_of<K>(ctx, own, opp, alpha, beta);
    }
};

// What the threads of a solve share at the root: the next move to test and
// the best score proven so far (-INF before the first move is solved).
struct RootShare {
    std::atomic<int> next{1};
    std::atomic<int> best{-INF};

    void raise(int v) {
        int b = best.load(std::memory_order_relaxed);
        while (v > b && !best.compare_exchange_weak(b, v, std::memory_order_relaxed)) {
        }
    }
};

// A later move tested at `bound`, a score some move is proven to reach
// (scores are even, so (bound - 1, bound + 1) holds only bound): solved
// exactly only when it does better.
template <class K>
int test_move(Context& ctx, const Child& c, int bound) {
    const int v = -K::node(ctx, c.pos.own, c.pos.opp, -bound - 1, -bound + 1);
    return v > bound ? -K::node(ctx, c.pos.own, c.pos.opp, -INF, -bound) : v;
}

// The root finds every best move, not just one: the first move is solved
// exactly, and every later one is tested at the best score known then.
// Helper threads take later moves from the same list and test them the same
// way; the moves they took are tested here afterwards, found in the table
// when the helper is done. What each move was tested against is kept, so
// the score and the moves (in list order) never depend on who took what.
template <class K>
EndgameResult root(Context& ctx, Bits own, Bits opp, RootShare& share) {
    const Bits empty = ~(own | opp);
    const Bits moves = K::Mobility::of(own, opp, empty);
    ctx.control.count_node();
    if (!moves) return {no_move<K>(ctx, own, opp, -INF, INF, empty), {}};

    Children children;
    const int n = order_moves<K>(ctx, own, opp, empty, moves, children);
    // Per move: its value and the bound it was tested at (-INF: exact).
    std::array<int, 64> value{}, bound{};
    std::array<bool, 64> done{};
    value[0] = -K::node(ctx, children[0].pos.own, children[0].pos.opp, -INF, INF);
    bound[0] = -INF;
    done[0] = true;
    share.raise(value[0]);
    const auto test = [&](int i) {
        const int b = share.best.load(std::memory_order_relaxed);
        value[i] = test_move<K>(ctx, children[i], b);
        bound[i] = value[i] > b ? -INF : b;
        done[i] = true;
        share.raise(value[i]);
    };
    for (int i; (i = share.next.fetch_add(1, std::memory_order_relaxed)) < n;) test(i);
    for (int i = 1; i < n; ++i)
        if (!done[i]) test(i);

    // A move reaches its value when solved exactly or tested equal to its
    // bound (every bound is some move's exact score, so the best is among them).
    const auto reaches = [&](int i) { return bound[i] == -INF || value[i] == bound[i]; };
    int best = -INF;
    for (int i = 0; i < n; ++i)
        if (reaches(i)) best = std::max(best, value[i]);
    MoveList best_moves;
    for (int i = 0; i < n; ++i)
        if (reaches(i) && value[i] == best)
            best_moves.push_back({children[i].square % 8, children[i].square / 8});
    return {best, std::move(best_moves)};
}

// A helper thread: once the first move is solved, it takes later moves from
// the list and tests them as the root does, into the shared table; its
// results reach the answer only through the table.
template <class K>
void helper(Context& ctx, Bits own, Bits opp, RootShare& share) {
    const Bits empty = ~(own | opp);
    const Bits moves = K::Mobility::of(own, opp, empty);
    if (!moves) return;
    Children children;
    const int n = order_moves<K>(ctx, own, opp, empty, moves, children);
    while (share.best.load(std::memory_order_relaxed) == -INF) {
        ctx.control.check();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (int i; (i = share.next.fetch_add(1, std::memory_order_relaxed)) < n;) {
        share.raise(test_move<K>(ctx, children[i], share.best.load(std::memory_order_relaxed)));
    }
}

// The helper threads of a solve: started with it, stopped and joined when
// it ends however it ends, their nodes added to the solve's.
class Helpers {
public:
    Helpers(SearchControl& control) : control_(control) {}
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    ~Helpers() {
        stop_->store(true, std::memory_order_relaxed);
        for (std::thread& t : threads_) t.join();
        for (const SearchControl& c : controls_) control_.add_nodes(c.nodes());
    }

    // Start `count` helpers, each running `run(ctx)`.
    template <class Run>
    void start(int count, Table& table, Run run) {
        controls_.resize(static_cast<std::size_t>(count));
        for (SearchControl& c : controls_) c.cancel = stop_;
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, &table, run, i] {
                Context ctx{table, controls_[static_cast<std::size_t>(i)]};
                try {
                    run(ctx);
                } catch (...) {
                    // Stopped, or out of memory: the main thread's answer
                    // never depends on a helper.
                }
            });
        }
    }

private:
    SearchControl& control_;
    std::shared_ptr<CancelFlag> stop_ = std::make_shared<CancelFlag>(false);
    std::vector<SearchControl> controls_;
    std::vector<std::thread> threads_;
};

int table_bits(Bits own, Bits opp) {
    const int empties = 64 - count(own | opp);
    return std::clamp(empties, TABLE_MIN_BITS, TABLE_MAX_BITS);
}

}  // namespace

EndgameResult solve_endgame_with(SearchKernel kernel, Bits own, Bits opp, SearchControl& control, int threads) {
    if (own & opp) throw std::invalid_argument("the two sides' discs overlap");
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    require_kernel(kernel);
    Table table(table_bits(own, opp), threads > 1);
    Context ctx{table, control};
    RootShare share;
    return with_kernel<Solver>(kernel, [&]<class K>() {
        // Declared after the table and the score they use, so they are
        // stopped and joined before either goes.
        Helpers helpers(control);
        if (threads > 1) {
            helpers.start(threads - 1, table, [own, opp, &share](Context& c) { helper<K>(c, own, opp, share); });
        }
        return root<K>(ctx, own, opp, share);
    });
}

EndgameResult solve_endgame(Bits own, Bits opp, SearchControl& control, int threads) {
    return solve_endgame_with(best_kernel(), own, opp, control, threads);
}

EndgameResult solve_endgame(const Board& board, int player, SearchControl& control, int threads) {
    const Position pos = position_of(board, player);
    return solve_endgame(pos.own, pos.opp, control, threads);
}

}  // namespace flipwise::solver
