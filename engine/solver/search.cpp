#include "engine/solver/search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/final_score.h"
#include "engine/core/kernel.h"
#include "engine/core/position.h"
#include "engine/solver/context.h"
#include "engine/solver/endgame_settings.h"
#include "engine/solver/last_squares.h"
#include "engine/solver/ordering.h"
#include "engine/solver/parallel.h"
#include "engine/solver/selectivity.h"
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

template <class K>
void split_search(Context& ctx, Split& s);

// A child the table already proves at least as good as beta cuts the node
// before any search (enhanced transposition cut-off); -INF when none does.
FLIPWISE_INLINE int transposition_cut(const Table& table, const Children& children, int n, int pass) {
    int best = -INF;
    for (int i = 0; i < n; ++i)
        if (const std::optional<TableEntry> e = table.find(children[i].pos.own, children[i].pos.opp);
            e && e->level >= pass)
            best = std::max(best, -e->upper);
    return best;
}

// The upper plies: sorted moves, the first searched with the full window
// and the rest with a null window (re-searched only when one does better),
// and the table.
template <class K>
FLIPWISE_INLINE int sorted(Context& ctx, Bits own, Bits opp, int alpha, int beta, Bits empty, int empties) {
    ctx.control.count_node();
    if (ctx.split && ctx.split->abandoned()) throw Abandoned{};
    const bool tabled = empties >= TABLE_MIN_EMPTIES;
    Table& table = ctx.tables.at(empties);
    const int pass = pass_of(ctx);
    int hint = NO_MOVE;
    if (tabled) {
        if (const std::optional<TableEntry> e = table.find(own, opp)) {
            // A selective pass's move orders the exact one; its bounds do not.
            if (e->level >= pass) {
                if (e->lower >= beta) return e->lower;
                if (e->upper <= alpha || e->lower == e->upper) return e->upper;
                alpha = std::max(alpha, static_cast<int>(e->lower));
                beta = std::min(beta, static_cast<int>(e->upper));
            }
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
    const Aim aim = aim_of(alpha, beta);
    if (aim == Aim::KEEP_A_DISC && keeps_a_disc(own, opp, moves)) return KEPT_A_DISC;
    if (pass != EXACT && empties >= SELECTIVE_MIN_EMPTIES) {
        if (const std::optional<int> cut = selective_cut<K>(ctx, own, opp, alpha, beta, empties, pass)) return *cut;
    }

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
            table.store(own, opp, window_low, beta, best, best_square, pass);
            return best;
        }
        alpha = std::max(alpha, best);
        rest &= ~square_bit(hint);
    }

    Children children;
    const int n = order_moves<K>(ctx, own, opp, empty, rest, children, aim);
    // The moves left out keep the opponent a disc.
    if (n < count(rest)) best = std::max(best, -KEPT_A_DISC);
    if (empties - 1 >= TABLE_MIN_EMPTIES) {
        if (const int v = transposition_cut(ctx.tables.at(empties - 1), children, n, pass); v >= beta) return v;
    }
    for (int i = 0; i < n; ++i) {
        // Young brothers wait: once the first move is searched, the rest
        // may go to idle threads.
        if (best_square != NO_MOVE && ctx.pool && empties >= SPLIT_MIN_EMPTIES && n - i >= 2 &&
            ctx.pool->anyone_idle()) {
            Split s(children, i, n, alpha, beta, best, best_square, empties, ctx.split);
            split_search<K>(ctx, s);
            best = s.best;
            best_square = s.best_square;
            break;
        }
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
    if (tabled) table.store(own, opp, window_low, beta, best, best_square, pass);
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

// A score by tests of one score each (scores are even, so a window of
// (t - 1, t + 1) holds only t), from `guess` on, none below `floor`: each
// test that misses moves the next to the bound it proved, and one that
// fails at `floor` leaves the score only known to be below it. `test(t)` is
// the search at that window, the side to move's view. The score last tested
// and what that test returned, equal when the position reaches it. In a
// selective pass the tests may disagree; the bounds met then decide, and
// the score to test next is returned.
template <class Test>
std::pair<int, int> by_tests(Test test, int floor, int guess) {
    int low = floor, high = 64;
    int t = guess;
    for (;;) {
        t = std::clamp(t, low, high);
        const int v = test(t);
        if (v == t || (v < t && t == floor)) return {t, v};
        if (v > t) low = t + 2, t = v + (v & 1);
        else high = t - 2, t = v - (v & 1);
        if (low > high) return {t, v};
    }
}

// by_tests() of a root move.
template <class K>
std::pair<int, int> move_by_tests(Context& ctx, const Child& c, int floor, int guess) {
    return by_tests([&](int t) { return -K::node(ctx, c.pos.own, c.pos.opp, -t - 1, -t + 1); }, floor, guess);
}

// Take the split's moves one at a time until none is left or one cuts it
// off. A move is searched with a null window at the best score then, and
// again with the whole window when it does better.
template <class K>
void work(Context& ctx, Split& s) {
    Split* const outer = ctx.split;
    ctx.split = &s;
    try {
        for (int i; !s.cut.load(std::memory_order_relaxed) &&
                    (i = s.next.fetch_add(1, std::memory_order_relaxed)) < s.n;) {
            const Child& c = (*s.children)[i];
            int alpha;
            bool after_best;
            {
                const std::lock_guard guard(s.lock);
                alpha = s.values ? s.best : s.alpha;
                after_best = s.one_best && s.order[i] > s.best_order;
            }
            int v;
            if (s.values) {
                // A later root move is tested at the best score some move
                // is proven to reach (scores are even, so the window holds
                // only that score) and, when it does better, from there up
                // until a test lands on its score. With one thread taking
                // the moves, the selective passes test it first: it is then
                // ordered as the first move was, and when they find it
                // better the exact tests start at their score, not at a
                // bound it passes anyway.
                const int t = alpha;
                int floor = after_best ? t + 2 : t;
                int from = floor;
                bool tie_foreseen = false;
                if (s.passes && floor <= 64) {
                    int foreseen = floor;
                    for (std::size_t p = 0; p < PASS_CONFIDENCE.size(); ++p) {
                        s.passes->store(static_cast<int>(p), std::memory_order_relaxed);
                        std::tie(from, foreseen) = move_by_tests<K>(ctx, c, floor, from);
                    }
                    s.passes->store(EXACT, std::memory_order_relaxed);
                    tie_foreseen = foreseen == t;
                }
                // A tie with a score a later move may beat is not worth
                // proving yet: only whether the move does better (#54: two
                // moves tie at -4 before the fifth reaches -2).
                if (s.tie_untested && tie_foreseen && !after_best) {
                    v = -K::node(ctx, c.pos.own, c.pos.opp, -t - 1, -t);
                    if (v <= t) {
                        s.bounds[i] = t + 1;
                        s.values[i] = v;
                        s.tie_untested[i] = true;
                        continue;
                    }
                    floor = v + (v & 1);
                    from = std::max(from, floor);
                }
                if (after_best) {
                    // Only whether it does better: (t, t + 2) holds no
                    // score, so a move that does not reaches no bound.
                    v = -K::node(ctx, c.pos.own, c.pos.opp, -t - 1, -t);
                    if (v <= t) {
                        s.bounds[i] = t + 1;
                        s.values[i] = v;
                        continue;
                    }
                    floor = v + (v & 1);
                    from = std::max(from, floor);
                }
                std::tie(s.bounds[i], v) = move_by_tests<K>(ctx, c, floor, from);
                s.values[i] = v;
            } else {
                v = -K::node(ctx, c.pos.own, c.pos.opp, -alpha - 1, -alpha);
                if (v > alpha && v < s.beta) {
                    {
                        const std::lock_guard guard(s.lock);
                        alpha = s.alpha;
                    }
                    v = -K::node(ctx, c.pos.own, c.pos.opp, -s.beta, -alpha);
                }
            }
            const std::lock_guard guard(s.lock);
            if (s.one_best && v == s.best && s.bounds[i] == v) s.best_order = std::min(s.best_order, s.order[i]);
            if (v > s.best) {
                s.best = v;
                s.best_square = c.square;
                if (s.one_best) s.best_order = s.order[i];
                if (v > s.alpha) s.alpha = v;
                if (v >= s.beta) s.cut.store(true, std::memory_order_relaxed);
            }
        }
    } catch (const Abandoned&) {
        ctx.split = outer;
        // Cut off here: the move that did it is in, the rest is not needed.
        if (!s.cut.load(std::memory_order_relaxed)) throw;
        return;
    } catch (...) {
        ctx.split = outer;
        throw;
    }
    ctx.split = outer;
}

// Work at a split joined from the pool, and leave it, however that ends. A
// failure other than the split's being abandoned is the owner's to raise:
// without this thread's moves its answer would be wrong.
template <class K>
void work_joined(Context& ctx, Split& s) {
    try {
        work<K>(ctx, s);
    } catch (const Abandoned&) {
    } catch (...) {
        s.lost.store(true, std::memory_order_relaxed);
        Pool::leave(s);
        throw;
    }
    Pool::leave(s);
}

// The owner waits until no thread works at its split, meanwhile helping at
// splits opened below it (its helpers' nodes), when it may.
template <class K>
void finish(Context& ctx, Split& s, bool help) {
    std::exception_ptr failed;
    if (help) ctx.pool->idle_begin();
    for (int spins = 0; s.workers.load(std::memory_order_acquire) > 0; ++spins) {
        if (help && !failed) {
            if (Split* t = ctx.pool->join(&s)) {
                ctx.pool->idle_end();
                try {
                    work_joined<K>(ctx, *t);
                } catch (...) {
                    // Stopped (or failed) while helping: the threads below
                    // leave, and then this one raises it.
                    failed = std::current_exception();
                    s.cut.store(true, std::memory_order_relaxed);
                }
                ctx.pool->idle_begin();
                spins = 0;
                continue;
            }
        }
        if (spins < 1024) __builtin_ia32_pause();
        else std::this_thread::yield();
    }
    if (help) ctx.pool->idle_end();
    if (failed) std::rethrow_exception(failed);
}

// Open the node's moves from `from` on to idle threads and search them with
// them; the node's best score and move. Throws Abandoned when a split above
// was cut off meanwhile: the result would miss moves.
template <class K>
void split_search(Context& ctx, Split& s) {
    Pool& pool = *ctx.pool;
    pool.open(s);
    try {
        work<K>(ctx, s);
    } catch (...) {
        s.cut.store(true, std::memory_order_relaxed);
        pool.close(s);
        finish<K>(ctx, s, false);
        throw;
    }
    pool.close(s);
    finish<K>(ctx, s, true);
    if (s.parent && s.parent->abandoned()) throw Abandoned{};
    if (s.lost.load(std::memory_order_relaxed)) throw std::runtime_error("a solver thread failed");
}

// Before the exact search: the selective passes, each searching the root to
// its score by tests from the last's, the first from a shallow search. The
// table keeps their best moves; their score is the exact search's guess.
template <class K>
int selective_passes(Context& ctx, std::atomic<int>& pass, Bits own, Bits opp) {
    const int depth = endgame_line(count(~(own | opp))).depth;
    start_patterns(ctx, own, opp);
    const int shallow = pattern_probe<K>(ctx, own, opp, depth, -PROBE_INF, PROBE_INF, 0) / ctx.weights->scale();
    int guess = std::clamp(shallow - (shallow & 1), -64, 64);
    for (std::size_t p = 0; p < PASS_CONFIDENCE.size(); ++p) {
        pass.store(static_cast<int>(p), std::memory_order_relaxed);
        guess = by_tests([&](int t) { return K::node(ctx, own, opp, t - 1, t + 1); }, -64, guess).first;
    }
    pass.store(EXACT, std::memory_order_relaxed);
    return guess;
}

// The root finds every best move, or the first in the ordering's order: the
// first move (the selective passes' best, if any) is solved exactly, from
// their score when they ran, and every later one is tested at the best score
// known then (by whichever thread takes it; when one thread takes them and
// the selective passes ran, they test each move first). What each move was
// tested against is kept, so the score and the moves (in the ordering's
// order) never depend on who took what. For one best move, a move is tested
// only for doing better once a move before it in that order is known to
// reach the best score; the first move in that order of those that reach it
// is then always proven to, whoever took what.
template <class K>
EndgameResult root(Context& ctx, Bits own, Bits opp, std::optional<int> guess, std::atomic<int>& pass,
                   BestMoves which) {
    const Bits empty = ~(own | opp);
    const Bits moves = K::Mobility::of(own, opp, empty);
    ctx.control.count_node();
    if (!moves) return {no_move<K>(ctx, own, opp, -INF, INF, empty), {}};

    Children children;
    const int n = order_moves<K>(ctx, own, opp, empty, moves, children);
    // The selective passes' best move is searched first, and put back after:
    // the moves are reported in the ordering's order, which does not depend
    // on the threads.
    int first = 0;
    if (const std::optional<TableEntry> e = ctx.tables.at(count(empty)).find(own, opp)) {
        while (first < n && children[first].square != e->move) ++first;
        if (first == n) first = 0;
        std::rotate(children.begin(), children.begin() + first, children.begin() + first + 1);
    }
    // Per move: its value and the bound it was tested at (-INF: exact).
    std::array<int, 64> value{}, bound{}, order{};
    std::array<bool, 64> tie_untested{};
    for (int i = 0; i < n; ++i) order[i] = i == 0 ? first : i <= first ? i - 1 : i;
    value[0] = guess ? move_by_tests<K>(ctx, children[0], -64, *guess).first
                     : -K::node(ctx, children[0].pos.own, children[0].pos.opp, -INF, INF);
    bound[0] = -INF;
    if (n > 1) {
        Split s(children, 1, n, value[0], INF, value[0], children[0].square, count(empty), nullptr);
        s.values = value.data();
        s.bounds = bound.data();
        s.order = order.data();
        s.one_best = which == BestMoves::ONE;
        s.best_order = first;
        // The threads take the later moves side by side only when the first
        // wipes out: no move can raise that bound, so none is tested at one
        // gone stale, and the refutations of a wipe-out give a thread little
        // to share below them (#59: 128 s against 173). Otherwise the moves
        // go one at a time, each with every thread below it: a thread beside
        // them would test its move at the first move's score, and when a
        // later move does better that test was mostly wasted (#57, whose
        // passes pick a move 6 discs short: 81 s against 122).
        if (ctx.pool && value[0] == 64) {
            split_search<K>(ctx, s);
        } else {
            if (guess) s.passes = &pass;
            if (guess && which == BestMoves::ALL) s.tie_untested = tie_untested.data();
            work<K>(ctx, s);
        }
    }

    // A move reaches its value when solved exactly or tested equal to its
    // bound (every bound is some move's exact score, so the best is among them).
    const auto reaches = [&](int i) { return bound[i] == -INF || value[i] == bound[i]; };
    int best = -INF;
    for (int i = 0; i < n; ++i)
        if (reaches(i)) best = std::max(best, value[i]);
    // A move shown no better than the best score then ties when that score
    // is the final one and it reaches it: (best - 1, best) holds no other.
    for (int i = 1; i < n; ++i)
        if (tie_untested[i] && bound[i] - 1 == best) {
            value[i] = -K::node(ctx, children[i].pos.own, children[i].pos.opp, -best, -best + 1);
            if (value[i] >= best) value[i] = bound[i] = best;
        }
    std::rotate(children.begin(), children.begin() + 1, children.begin() + first + 1);
    std::rotate(value.begin(), value.begin() + 1, value.begin() + first + 1);
    std::rotate(bound.begin(), bound.begin() + 1, bound.begin() + first + 1);
    MoveList best_moves;
    for (int i = 0; i < n; ++i)
        if (reaches(i) && value[i] == best) {
            best_moves.push_back({children[i].square % 8, children[i].square / 8});
            if (which == BestMoves::ONE) break;
        }
    return {best, std::move(best_moves)};
}

// A helper thread: joins whatever split is open until the solve is over.
template <class K>
void helper(Context& ctx) {
    while (Split* s = ctx.pool->wait_for_work()) work_joined<K>(ctx, *s);
}

// The helper threads of a solve: started with it, stopped and joined when
// it ends however it ends, their nodes added to the solve's.
class Helpers {
public:
    explicit Helpers(SearchControl& control, Pool& pool) : control_(control), pool_(pool) {}
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    ~Helpers() {
        stop_->store(true, std::memory_order_relaxed);
        pool_.end();
        for (std::thread& t : threads_) t.join();
        for (const SearchControl& c : controls_) control_.add_nodes(c.nodes());
    }

    // Start `count` helpers, each running `run(ctx)`.
    template <class Run>
    void start(int count, Table& table, int near_bits, const player::PatternWeights* weights,
               const std::atomic<int>* pass, Run run) {
        controls_.resize(static_cast<std::size_t>(count));
        for (SearchControl& c : controls_) c.cancel = stop_;
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, &table, near_bits, weights, pass, run, i] {
                try {
                    Tables tables{table, Table(near_bits)};
                    Context ctx{tables, controls_[static_cast<std::size_t>(i)], weights, &pool_, nullptr, pass};
                    run(ctx);
                } catch (...) {
                    // Stopped, or out of memory: a split it was working at
                    // knows (Split::lost).
                }
            });
        }
    }

private:
    SearchControl& control_;
    Pool& pool_;
    std::shared_ptr<CancelFlag> stop_ = std::make_shared<CancelFlag>(false);
    std::vector<SearchControl> controls_;
    std::vector<std::thread> threads_;
};

int table_bits(Bits own, Bits opp) {
    const int empties = 64 - count(own | opp);
    if (empties >= TABLE_LARGE_MIN_EMPTIES) return TABLE_LARGE_BITS;
    return std::clamp(empties, TABLE_MIN_BITS, TABLE_MAX_BITS);
}

}  // namespace

EndgameResult solve_endgame_with(SearchKernel kernel, Bits own, Bits opp, SearchControl& control, int threads,
                                 const player::PatternWeights* weights, BestMoves best) {
    if (own & opp) throw std::invalid_argument("the two sides' discs overlap");
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    require_kernel(kernel);
    const int bits = table_bits(own, opp), near_bits = std::min(bits, NEAR_TABLE_BITS);
    Table table(bits, threads > 1);
    Tables tables{table, Table(near_bits)};
    Pool pool;
    std::atomic<int> pass{EXACT};
    Context ctx{tables, control, weights, threads > 1 ? &pool : nullptr, nullptr, &pass};
    return with_kernel<Solver>(kernel, [&]<class K>() {
        // Declared after the tables and the pool they use, so they are
        // stopped and joined before either goes.
        Helpers helpers(control, pool);
        if (threads > 1)
            helpers.start(threads - 1, table, near_bits, weights, &pass, [](Context& c) { helper<K>(c); });
        std::optional<int> guess;
        if (weights && 64 - count(own | opp) >= SELECTIVE_ROOT_MIN_EMPTIES)
            guess = selective_passes<K>(ctx, pass, own, opp);
        return root<K>(ctx, own, opp, guess, pass, best);
    });
}

EndgameResult solve_endgame(Bits own, Bits opp, SearchControl& control, int threads,
                            const player::PatternWeights* weights, BestMoves best) {
    return solve_endgame_with(best_kernel(), own, opp, control, threads, weights, best);
}

EndgameResult solve_endgame(const Board& board, int player, SearchControl& control, int threads,
                            const player::PatternWeights* weights, BestMoves best) {
    const Position pos = position_of(board, player);
    return solve_endgame(pos.own, pos.opp, control, threads, weights, best);
}

}  // namespace flipwise::solver
