#include "engine/player/search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "engine/core/final_score.h"
#include "engine/core/move_order.h"
#include "engine/core/position.h"
#include "engine/core/squares.h"
#include "engine/core/symmetry.h"

namespace flipwise::player {

namespace {

// Beyond any score: (-INF, INF) is the full window.
constexpr int INF = 32000;
// An evaluation stays inside the scores of finished games.
constexpr int EVAL_LIMIT = 64 * SCORE_UNIT;

// Nodes shallower than this are not worth a probcut search.
constexpr int PROBCUT_DEPTH = 3;

// A search to fewer plies than this is over before a thread would start.
constexpr int PARALLEL_MIN_DEPTH = 4;

// Nodes shallower than this search their moves in order whatever the other
// threads search: below it, putting one off saves less than it costs.
constexpr int DEFER_DEPTH = 3;

// A line of play is at most a move and a pass per empty square long.
constexpr int MAX_PLIES = 2 * 60 + 2;

Bits key_of(Bits own, Bits opp) {
    return (own ^ std::rotl(opp, 23) * 0x9E3779B97F4A7C15ULL) * 0xC2B2AE3D27D4EB4FULL;
}

struct Entry {
    std::int16_t lower, upper;
    std::int8_t depth;
    std::int8_t move;
};

// Zeroed memory from the system, page by page as the search touches it, so
// that a short search does not pay for clearing a large table. Where the
// system has them, in huge pages: a page fault each 4 KiB took a tenth of
// a search's time to depth 14 on one thread, and with two threads faulting
// at once, in the same address space, half of it. For several threads it is
// all mapped at once, before they start: faults taken while two threads run
// contend for the page tables and stop the other core to flush its TLB, and
// cost a short search (depth 6 to 8) more than its second thread gained.
class ZeroedMemory {
public:
    ZeroedMemory(std::size_t bytes, bool populate) : size_(bytes + HUGE_PAGE) {
        base_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED) throw std::bad_alloc();
        const auto start = (reinterpret_cast<std::uintptr_t>(base_) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        data_ = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
        ::madvise(data_, bytes, MADV_HUGEPAGE);  // a hint: without, small pages
#endif
        if (!populate) return;
#ifdef MADV_POPULATE_WRITE
        if (::madvise(data_, bytes, MADV_POPULATE_WRITE) == 0) return;
#endif
        std::memset(data_, 0, bytes);  // an older kernel: each page written by hand
    }
    ZeroedMemory(const ZeroedMemory&) = delete;
    ZeroedMemory& operator=(const ZeroedMemory&) = delete;
    ~ZeroedMemory() { ::munmap(base_, size_); }

    void* data() const { return data_; }

private:
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    std::size_t size_;
    void* base_;
    void* data_;
};

// The search's own table, shared by its threads: one slot per key, the
// newest result kept. A slot holds the two masks each mixed with the entry,
// and the entry: one written half by one thread and half by another no
// longer matches its position, and is not read. All zeros is an empty slot
// (no position searched has no discs).
class Table {
public:
    // `populate`: mapped now rather than as the search first touches it.
    Table(int bits, bool populate)
        : memory_(sizeof(Slot) << bits, populate), slots_(static_cast<Slot*>(memory_.data())), shift_(64 - bits) {}

    std::optional<Entry> find(Bits own, Bits opp) const {
        Slot& slot = slot_of(own, opp);
        const Bits data = load(slot.data);
        if ((load(slot.own) ^ data) != own || (load(slot.opp) ^ data) != opp) return std::nullopt;
        return Entry{static_cast<std::int16_t>(data), static_cast<std::int16_t>(data >> 16),
                     static_cast<std::int8_t>(data >> 32), static_cast<std::int8_t>(data >> 40)};
    }

    void store(Bits own, Bits opp, const Entry& e) {
        Slot& slot = slot_of(own, opp);
        const Bits data = Bits{static_cast<std::uint16_t>(e.lower)} | Bits{static_cast<std::uint16_t>(e.upper)} << 16 |
                          Bits{static_cast<std::uint8_t>(e.depth)} << 32 |
                          Bits{static_cast<std::uint8_t>(e.move)} << 40;
        std::atomic_ref(slot.own).store(own ^ data, std::memory_order_relaxed);
        std::atomic_ref(slot.opp).store(opp ^ data, std::memory_order_relaxed);
        std::atomic_ref(slot.data).store(data, std::memory_order_relaxed);
    }

private:
    struct Slot {
        Bits own, opp, data;
    };
    static Bits load(Bits& word) { return std::atomic_ref(word).load(std::memory_order_relaxed); }

    Slot& slot_of(Bits own, Bits opp) const { return slots_[key_of(own, opp) >> shift_]; }

    ZeroedMemory memory_;
    Slot* slots_;
    int shift_;
};

// The positions some thread is searching now, by key, for the others to put
// off: a thread that meets one as a move of its node (any but the first of
// a full window's) searches its other moves first, and by then the table
// often holds that one's answer. A key lost to another in its slot only
// costs the order.
class Busy {
public:
    bool has(Bits key) const { return std::atomic_ref(marks_[key >> SHIFT]).load(std::memory_order_relaxed) == key; }

    // Marked while it lives, however its search ends.
    class Mark {
    public:
        Mark(Busy& busy, Bits key) : word_(busy.marks_[key >> SHIFT]), key_(key) {
            std::atomic_ref(word_).store(key, std::memory_order_relaxed);
        }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ~Mark() {
            Bits key = key_;
            std::atomic_ref(word_).compare_exchange_strong(key, 0, std::memory_order_relaxed);
        }

    private:
        Bits& word_;
        Bits key_;
    };

private:
    static constexpr int BITS = 14;
    static constexpr int SHIFT = 64 - BITS;
    mutable std::array<Bits, std::size_t{1} << BITS> marks_{};
};

// A root move and its value at the last depth searched.
struct RootMove {
    Bits flips;
    int square;
    int value;
};

struct Candidate {
    Bits flips;
    int square;
    int order;
};

// What the threads of one search share: the table, the positions being
// searched, and the deepest depth finished (by whichever thread) with its
// answer. A thread still searching a depth once another finished it drops
// it and takes the next.
struct Shared {
    Shared(int table_bits, int threads) : table(table_bits, threads > 1), threads(threads) {}

    Table table;
    Busy busy;
    const int threads;
    std::atomic<int> done{0};
    // Raised when the caller's thread has its answer: the helpers stop at
    // their next node rather than at their next look at the clock, which
    // a short search would wait for.
    std::atomic<bool> over{false};
    std::mutex lock;  // guards the rest
    int score = 0;
    MoveList ties;
    std::vector<RootMove> order;  // sorted best first by the depth done
    // A depth under way: the best root move it has proven so far (the first
    // move's value, or a later one's above it), whichever thread proved it.
    // When the deadline stops that depth, a move it proved better than the
    // last depth's best is played.
    int under_way = 0;
    int under_way_score = 0;
    int under_way_move = -1;
};

// Thrown in a thread whose depth another thread finished: its work there is
// no longer needed. It stores nothing on the way up.
struct Superseded {};

class Searcher {
public:
    Searcher(SearchControl& control, player::Evaluator evaluate, const ProbCut* probcut, Shared& shared)
        : control_(control), evaluate_(evaluate, MAX_PLIES), probcut_(probcut), shared_(shared),
          parallel_(shared.threads > 1) {}

    // The search starts from `own` to move against `opp`, at ply 0, for
    // the root's `depth`.
    void start(Bits own, Bits opp, int depth) {
        evaluate_.start(0, own, opp);
        depth_ = depth;
    }
    // Ply + 1 is ply's position after `sq`, turning `flips`.
    void play(int ply, int sq, Bits flips) { evaluate_.play(ply, sq, flips); }

    // Whether other threads search beside this one, and what they search now.
    bool parallel() const { return parallel_; }

    // A root move's exact value at `depth`, the best this thread has found
    // there so far: kept if no thread has a better one at this depth or a
    // deeper one, and the depth is not done.
    void proven(int depth, int square, int value) {
        const std::lock_guard guard(shared_.lock);
        if (depth <= shared_.done.load(std::memory_order_relaxed) || depth < shared_.under_way) return;
        if (depth == shared_.under_way && value <= shared_.under_way_score) return;
        shared_.under_way = depth;
        shared_.under_way_score = value;
        shared_.under_way_move = square;
    }
    Busy& busy() { return shared_.busy; }

    int leaf(Bits own, Bits opp, int ply) {
        if ((own | opp) == ~Bits{0}) return final_score(own, opp) * SCORE_UNIT;
        const float value = std::round(evaluate_(ply, own, opp) * SCORE_UNIT);
        return static_cast<int>(std::clamp(value, float{-EVAL_LIMIT + 1}, float{EVAL_LIMIT - 1}));
    }

    // `ply`: how far from the root, where the evaluator holds the position.
    int node(Bits own, Bits opp, int depth, int alpha, int beta, int ply) {
        control_.count_node();
        if (parallel_ && (shared_.done.load(std::memory_order_relaxed) >= depth_ ||
                          shared_.over.load(std::memory_order_relaxed)))
            throw Superseded{};
        if (depth <= 0) return leaf(own, opp, ply);
        const Bits empty = ~(own | opp);
        Bits moves = legal_moves(own, opp, empty);
        if (!moves) {
            if (!legal_moves(opp, own, empty)) return final_score(own, opp) * SCORE_UNIT;
            evaluate_.pass(ply);
            return -node(opp, own, depth, -beta, -alpha, ply + 1);  // a pass spends no depth
        }
        // Within one root depth a position's remaining depth follows from
        // its discs (a pass spends none), so without probcut's shallower
        // searches an entry of another depth is another root depth's: it
        // orders the moves but answers nothing. A score at a depth then does
        // not depend on which thread searched what. With probcut a deeper
        // entry answers a shallower search too.
        std::optional<Entry> entry = shared_.table.find(own, opp);
        if (entry && (entry->depth == depth || (probcut_ && entry->depth > depth))) {
            if (entry->lower >= beta) return entry->lower;
            if (entry->upper <= alpha) return entry->upper;
            if (entry->lower == entry->upper) return entry->lower;
        }
        if (probcut_ && depth >= PROBCUT_DEPTH) {
            const int empties = count(empty);
            if (depth < empties) {
                if (const auto cut = probcut(own, opp, depth, empties, alpha, beta, ply)) return *cut;
                // After a probcut search, the table holds its best move.
                entry = shared_.table.find(own, opp);
            }
        }
        const int table_move = entry ? entry->move : -1;
        std::array<Candidate, 64> list;
        const int n = candidates(own, opp, moves, depth, table_move, list, ply);

        const int alpha_in = alpha;
        int best = -INF;
        int best_move = -1;
        // With other threads, a move one of them is searching now waits for
        // the end of the list (a full window's first move does not: the
        // others' windows come from it).
        std::array<int, 64> later;
        int n_later = 0;
        const bool defer = parallel_ && depth >= DEFER_DEPTH;
        const bool null_window = beta == alpha + 1;
        const auto search = [&](const Candidate& c, bool first) {
            const Bits next_own = opp & ~c.flips;
            const Bits next_opp = own | c.flips | square_bit(c.square);
            std::optional<Busy::Mark> mark;
            if (defer) mark.emplace(shared_.busy, key_of(next_own, next_opp));
            evaluate_.play(ply, c.square, c.flips);
            int value;
            if (first) {
                value = -node(next_own, next_opp, depth - 1, -beta, -alpha, ply + 1);
            } else {
                value = -node(next_own, next_opp, depth - 1, -alpha - 1, -alpha, ply + 1);
                if (value > alpha && value < beta)
                    value = -node(next_own, next_opp, depth - 1, -beta, -alpha, ply + 1);
            }
            if (value > best) {
                best = value;
                best_move = c.square;
                if (value > alpha) alpha = value;
            }
            return alpha >= beta;
        };
        bool cut = false;
        for (int i = 0; i < n && !cut; ++i) {
            pick_next(list, i, n, [](const Candidate& a, const Candidate& b) { return a.order > b.order; });
            const Candidate& c = list[i];
            if (defer && (i > 0 || null_window) && n > 1 && shared_.busy.has(key_of(opp & ~c.flips, own | c.flips | square_bit(c.square)))) {
                later[n_later++] = i;
                continue;
            }
            cut = search(c, best_move < 0);
        }
        for (int k = 0; k < n_later && !cut; ++k) cut = search(list[later[k]], best_move < 0);
        // A stopped search never gets here: what is stored is finished.
        shared_.table.store(own, opp,
                            {static_cast<std::int16_t>(best > alpha_in ? best : -INF),
                             static_cast<std::int16_t>(best < beta ? best : INF), static_cast<std::int8_t>(depth),
                             static_cast<std::int8_t>(best_move)});
        return best;
    }

    // Multi-ProbCut: a shallow search with a null window at the bound its
    // line maps the window's edge to, CONFIDENCE sigmas beyond it. Only where
    // the search stops short of the game's end, so an exact result never
    // depends on it. The window's edge is returned, as for a cut by search.
    std::optional<int> probcut(Bits own, Bits opp, int depth, int empties, int alpha, int beta, int ply) {
        const ProbCut::Pair* pair = probcut_->pair_for(depth);
        if (!pair) return std::nullopt;
        const ProbCut::Line& line = probcut_->line(*pair, empties);
        const double margin = double{ProbCut::CONFIDENCE} * line.sigma * SCORE_UNIT;
        const double offset = double{line.b} * SCORE_UNIT;
        if (beta < EVAL_LIMIT) {
            const double bound = std::ceil((beta + margin - offset) / line.a);
            if (bound < EVAL_LIMIT) {
                const int b = static_cast<int>(bound);
                if (node(own, opp, pair->shallow, b - 1, b, ply) >= b) return beta;
            }
        }
        if (alpha > -EVAL_LIMIT) {
            const double bound = std::floor((alpha - margin - offset) / line.a);
            if (bound > -EVAL_LIMIT) {
                const int b = static_cast<int>(bound);
                if (node(own, opp, pair->shallow, b, b + 1, ply) <= b) return alpha;
            }
        }
        return std::nullopt;
    }

    // The moves in the order to try them: the table's move, then the moves
    // that leave the opponent worst off by the evaluation (fewest replies
    // just above the leaves, where evaluating would cost more than it saves).
    int candidates(Bits own, Bits opp, Bits moves, int depth, int table_move, std::array<Candidate, 64>& list,
                   int ply) {
        int n = 0;
        for (; moves; moves &= moves - 1) {
            const int sq = std::countr_zero(moves);
            const Bits flips = flips_of(sq, own, opp);
            const Bits next_own = opp & ~flips;
            const Bits next_opp = own | flips | square_bit(sq);
            int order;
            if (sq == table_move) {
                order = 1 << 30;
            } else if (depth >= 3) {
                evaluate_.play(ply, sq, flips);
                order = -static_cast<int>(evaluate_(ply + 1, next_own, next_opp) * SCORE_UNIT);
            } else {
                order = -count(legal_moves(next_own, next_opp, ~(next_own | next_opp))) * 16 +
                        ((square_bit(sq) & CORNERS) ? 64 : 0);
            }
            list[n++] = {flips, sq, order};
        }
        return n;
    }

    // The table's line from the root, `first` played first: each position's
    // stored best move while the entry is the position's own and the move is
    // legal there.
    MoveList principal_variation(Position pos, int first, int max_moves) {
        MoveList line;
        for (int sq = first; sq >= 0 && static_cast<int>(line.size()) < max_moves;) {
            line.push_back({sq % 8, sq / 8});
            pos = pos.play(sq);
            const Bits moves = pos.moves();
            const std::optional<Entry> entry = shared_.table.find(pos.own, pos.opp);
            if (!moves || !entry || entry->move < 0 || !(moves & square_bit(entry->move))) break;
            sq = entry->move;
        }
        return line;
    }

private:
    SearchControl& control_;
    player::LineEvaluator evaluate_;
    const ProbCut* probcut_;
    Shared& shared_;
    const bool parallel_;
    int depth_ = 0;
};

Move move_of(int square) { return {square % 8, square / 8}; }

// One depth at the root: the best value, exact, and every move proven equal
// to it. `order` comes sorted best first from the depth before and leaves so.
int search_root(Searcher& s, Bits own, Bits opp, int depth, std::vector<RootMove>& order, MoveList& ties) {
    int best = -INF;
    ties.clear();
    // A move whose position is an image of an earlier move's is worth the
    // same: it takes that value without a search of its own, so that a
    // pruned search (whose value depends on its window) still finds them
    // equal (the four first moves of a game).
    std::vector<std::pair<Bits, Bits>> images;
    for (const RootMove& m : order) images.push_back(canonical(opp & ~m.flips, own | m.flips | square_bit(m.square)));
    // With other threads, a later move one of them is searching now waits
    // for the end, as in a node; not where a move takes an earlier one's value.
    std::vector<std::pair<Bits, Bits>> distinct = images;
    std::sort(distinct.begin(), distinct.end());
    const bool defer = s.parallel() && std::adjacent_find(distinct.begin(), distinct.end()) == distinct.end();
    std::vector<std::size_t> later;
    // Inside (best - 1, best + 1) a value equal to best comes back exact:
    // only such a tie is kept.
    const auto search_later = [&](RootMove& m) {
        const Bits next_own = opp & ~m.flips;
        const Bits next_opp = own | m.flips | square_bit(m.square);
        std::optional<Busy::Mark> mark;
        if (defer) mark.emplace(s.busy(), key_of(next_own, next_opp));
        s.play(0, m.square, m.flips);
        int value = -s.node(next_own, next_opp, depth - 1, -(best + 1), -(best - 1), 1);
        if (value > best) {
            value = -s.node(next_own, next_opp, depth - 1, -INF, -best, 1);
            // Above best, the value is exact; at or below it (the table's
            // deeper entries can make a search disagree with itself) it is
            // only a bound, and the move neither wins nor ties.
            if (value > best) {
                best = value;
                ties.assign(1, move_of(m.square));
                s.proven(depth, m.square, value);
            }
        } else if (value == best) {
            ties.push_back(move_of(m.square));
        }
        m.value = value;
    };
    s.start(own, opp, depth);
    for (std::size_t i = 0; i < order.size(); ++i) {
        RootMove& m = order[i];
        const Bits next_own = opp & ~m.flips;
        const Bits next_opp = own | m.flips | square_bit(m.square);
        const auto same = std::find(images.begin(), images.begin() + static_cast<std::ptrdiff_t>(i), images[i]);
        if (same != images.begin() + static_cast<std::ptrdiff_t>(i)) {
            m.value = order[static_cast<std::size_t>(same - images.begin())].value;
            if (m.value == best) ties.push_back(move_of(m.square));
            continue;
        }
        if (i == 0) {
            s.play(0, m.square, m.flips);
            m.value = -s.node(next_own, next_opp, depth - 1, -INF, INF, 1);
            best = m.value;
            ties.push_back(move_of(m.square));
            s.proven(depth, m.square, best);
        } else if (defer && s.busy().has(key_of(next_own, next_opp))) {
            later.push_back(i);
        } else {
            search_later(m);
        }
    }
    for (const std::size_t i : later) search_later(order[i]);
    std::stable_sort(order.begin(), order.end(), [](const RootMove& a, const RootMove& b) { return a.value > b.value; });
    return best;
}

int table_bits_for(const SearchControl& control, std::optional<int> max_depth) {
    // About a million nodes a second, an entry for each node of the budget;
    // a shallow search by depth alone needs few. Each page of the table it
    // touches first costs a fault: at depth 8 with probcut (tens of thousands
    // of nodes), 2^22 entries spent two thirds of the search's time there,
    // 2^18 a tenth (the same scores, a node or two more).
    const int by_depth = max_depth ? std::clamp(2 + 2 * *max_depth, 10, 22) : 22;
    const auto left = control.remaining();
    if (!left) return by_depth;
    const double seconds = std::chrono::duration<double>(*left).count();
    return std::min(by_depth, std::clamp(static_cast<int>(std::log2(std::max(seconds, 1e-3) * 1e6)) + 1, 16, 22));
}

// One thread's iterative deepening: each depth after the deepest done, until
// `last` is done or the control stops it. Whichever thread finishes a depth
// first leaves its answer in `shared`; the others drop that depth. Up to
// the deadline: a depth that cannot finish may still prove a better move
// (Shared's `under_way`). The caller's thread (`main`) lets a stop escape
// from depth 1 (there is no answer yet).
void deepen(Searcher& searcher, Shared& shared, Bits own, Bits opp, int last, bool main,
            const DepthDone& on_depth = {}) {
    int told = 0;
    std::vector<RootMove> order;
    MoveList ties;
    for (;;) {
        int depth;
        {
            const std::lock_guard guard(shared.lock);
            depth = shared.done.load(std::memory_order_relaxed) + 1;
            order = shared.order;
        }
        if (depth > last) return;
        try {
            const int score = search_root(searcher, own, opp, depth, order, ties);
            const std::lock_guard guard(shared.lock);
            if (shared.done.load(std::memory_order_relaxed) < depth) {
                shared.score = score;
                shared.ties = ties;
                shared.order = order;
                shared.done.store(depth, std::memory_order_relaxed);
            }
        } catch (const Superseded&) {
            if (shared.over.load(std::memory_order_relaxed)) return;
        } catch (const SearchStopped&) {
            if (main && shared.done.load(std::memory_order_relaxed) == 0) throw;
            return;
        }
        if (!main) continue;
        if (on_depth) {
            // Whichever thread finished it, the depth is told from here, once.
            PlaySearchResult done{};
            {
                const std::lock_guard guard(shared.lock);
                const int finished = shared.done.load(std::memory_order_relaxed);
                if (finished > told && finished < last) done = {shared.score, shared.ties, finished, false, {}};
            }
            if (done.depth > told) {
                told = done.depth;
                // Read from the table as the helpers go on writing it: each
                // entry is checked as its own, so the line is only ever short.
                const Move first = done.moves.front();
                done.principal_variation =
                    searcher.principal_variation({own, opp}, square_of(first.col, first.row), done.depth);
                if (!on_depth(done)) return;
            }
        }
    }
}

// The threads beside the caller's: each with its own evaluator and control
// (the search's deadline, and a flag raised when the search ends however it
// ends), stopped and joined before the search returns, their nodes counted
// with its own.
class Helpers {
public:
    explicit Helpers(SearchControl& control) : control_(control) {}
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    ~Helpers() {
        if (shared_) shared_->over.store(true, std::memory_order_relaxed);
        stop_->store(true, std::memory_order_relaxed);
        for (std::thread& t : threads_) t.join();
        for (const SearchControl& c : controls_) control_.add_nodes(c.nodes());
    }

    void start(int count, Shared& shared, Bits own, Bits opp, int last, player::Evaluator evaluate,
               const ProbCut* probcut) {
        shared_ = &shared;
        controls_.resize(static_cast<std::size_t>(count));
        threads_.reserve(controls_.size());
        for (SearchControl& c : controls_) {
            c.deadline = control_.deadline;
            c.cancel = stop_;
            threads_.emplace_back([&shared, &c, own, opp, last, evaluate, probcut] {
                try {
                    Searcher searcher(c, evaluate, probcut, shared);
                    deepen(searcher, shared, own, opp, last, false);
                } catch (...) {
                    // Out of memory, say: the other threads go on without it.
                }
            });
        }
    }

private:
    SearchControl& control_;
    Shared* shared_ = nullptr;  // what the threads share, once started
    std::shared_ptr<CancelFlag> stop_ = std::make_shared<CancelFlag>(false);
    std::vector<SearchControl> controls_;
    std::vector<std::thread> threads_;
};

}  // namespace

PlaySearchResult play_search(Bits own, Bits opp, std::optional<int> max_depth, SearchControl& control,
                             player::Evaluator evaluate, const ProbCut* probcut, int threads,
                             const DepthDone& on_depth) {
    if (own & opp) throw std::invalid_argument("a square holds both colours");
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    const Bits empty = ~(own | opp);
    Bits moves = legal_moves(own, opp, empty);
    if (!moves) {
        if (!legal_moves(opp, own, empty)) throw std::invalid_argument("the game is over");
        // The caller hears of its own side's scores.
        DepthDone told;
        if (on_depth) told = [&](const PlaySearchResult& r) { return on_depth({-r.score, {}, r.depth, r.exact, {}}); };
        PlaySearchResult reply = play_search(opp, own, max_depth, control, evaluate, probcut, threads, told);
        return {-reply.score, {}, reply.depth, reply.exact, {}};
    }
    const int empties = count(empty);
    const int last = std::max(1, std::min(max_depth.value_or(empties), empties));
    const int searching = last >= PARALLEL_MIN_DEPTH ? threads : 1;
    auto shared = std::make_unique<Shared>(table_bits_for(control, max_depth), searching);
    for (; moves; moves &= moves - 1) {
        const int sq = std::countr_zero(moves);
        shared->order.push_back({flips_of(sq, own, opp), sq, 0});
    }
    Searcher searcher(control, evaluate, probcut, *shared);
    {
        // After what they share, so they are stopped and joined before it goes.
        Helpers helpers(control);
        if (searching > 1) helpers.start(searching - 1, *shared, own, opp, last, evaluate, probcut);
        deepen(searcher, *shared, own, opp, last, true, on_depth);
    }
    const int depth = shared->done.load(std::memory_order_relaxed);
    PlaySearchResult result{shared->score, shared->ties, depth, depth >= empties, {}};
    // The depth under way when the search stopped proved a move better than
    // the last depth's best (which it searched first): the better guess.
    if (shared->under_way > depth && move_of(shared->under_way_move) != result.moves.front()) {
        result.score = shared->under_way_score;
        result.moves.assign(1, move_of(shared->under_way_move));
    }
    const Move first = result.moves.front();
    result.principal_variation = searcher.principal_variation({own, opp}, square_of(first.col, first.row), depth);
    return result;
}

}  // namespace flipwise::player
