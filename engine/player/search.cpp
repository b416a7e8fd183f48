#include "engine/player/search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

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

// One more depth costs at least this many times the last: a depth that
// cannot finish even so is not started.
constexpr double GROWTH = 2.0;

// A line of play is at most a move and a pass per empty square long.
constexpr int MAX_PLIES = 2 * 60 + 2;

// All zeros is an empty slot: no position searched has no discs.
struct Entry {
    Bits own, opp;
    std::int16_t lower, upper;
    std::int8_t depth;
    std::int8_t move;
};

static_assert(std::is_trivially_copyable_v<Entry>);

// The search's own table: one entry per slot, the newest result kept. Its
// memory comes zeroed from the system, page by page as the search touches
// it, so a short search does not pay for clearing a large table.
class Table {
public:
    explicit Table(int bits)
        : entries_(static_cast<Entry*>(std::calloc(std::size_t{1} << bits, sizeof(Entry)))), shift_(64 - bits) {
        if (!entries_) throw std::bad_alloc();
    }

    Entry& slot(Bits own, Bits opp) {
        const Bits key = (own ^ std::rotl(opp, 23) * 0x9E3779B97F4A7C15ULL) * 0xC2B2AE3D27D4EB4FULL;
        return entries_[key >> shift_];
    }

private:
    struct Free {
        void operator()(Entry* p) const { std::free(p); }
    };
    std::unique_ptr<Entry[], Free> entries_;
    int shift_;
};

struct Candidate {
    Bits flips;
    int square;
    int order;
};

class Searcher {
public:
    Searcher(SearchControl& control, player::Evaluator evaluate, const ProbCut* probcut, int table_bits)
        : control_(control), evaluate_(evaluate, MAX_PLIES), probcut_(probcut), table_(table_bits) {}

    // The search starts from `own` to move against `opp`, at ply 0.
    void start(Bits own, Bits opp) { evaluate_.start(0, own, opp); }
    // Ply + 1 is ply's position after `sq`, turning `flips`.
    void play(int ply, int sq, Bits flips) { evaluate_.play(ply, sq, flips); }

    int leaf(Bits own, Bits opp, int ply) {
        if ((own | opp) == ~Bits{0}) return final_score(own, opp) * SCORE_UNIT;
        const float value = std::round(evaluate_(ply, own, opp) * SCORE_UNIT);
        return static_cast<int>(std::clamp(value, float{-EVAL_LIMIT + 1}, float{EVAL_LIMIT - 1}));
    }

    // `ply`: how far from the root, where the evaluator holds the position.
    int node(Bits own, Bits opp, int depth, int alpha, int beta, int ply) {
        control_.count_node();
        if (depth <= 0) return leaf(own, opp, ply);
        const Bits empty = ~(own | opp);
        Bits moves = legal_moves(own, opp, empty);
        if (!moves) {
            if (!legal_moves(opp, own, empty)) return final_score(own, opp) * SCORE_UNIT;
            evaluate_.pass(ply);
            return -node(opp, own, depth, -beta, -alpha, ply + 1);  // a pass spends no depth
        }
        Entry& entry = table_.slot(own, opp);
        if (entry.own == own && entry.opp == opp && entry.depth >= depth) {
            if (entry.lower >= beta) return entry.lower;
            if (entry.upper <= alpha) return entry.upper;
            if (entry.lower == entry.upper) return entry.lower;
        }
        if (probcut_ && depth >= PROBCUT_DEPTH) {
            const int empties = count(empty);
            if (depth < empties)
                if (const auto cut = probcut(own, opp, depth, empties, alpha, beta, ply)) return *cut;
        }
        // After a probcut search, the table holds its best move.
        const int table_move = entry.own == own && entry.opp == opp ? entry.move : -1;
        std::array<Candidate, 64> list;
        const int n = candidates(own, opp, moves, depth, table_move, list, ply);

        const int alpha_in = alpha;
        int best = -INF;
        int best_move = -1;
        for (int i = 0; i < n; ++i) {
            pick_next(list, i, n, [](const Candidate& a, const Candidate& b) { return a.order > b.order; });
            const Candidate& c = list[i];
            const Bits next_own = opp & ~c.flips;
            const Bits next_opp = own | c.flips | square_bit(c.square);
            evaluate_.play(ply, c.square, c.flips);
            int value;
            if (i == 0) {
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
                if (alpha >= beta) break;
            }
        }
        // A stopped search never gets here: what is stored is finished.
        entry = {own, opp, static_cast<std::int16_t>(best > alpha_in ? best : -INF),
                 static_cast<std::int16_t>(best < beta ? best : INF), static_cast<std::int8_t>(depth),
                 static_cast<std::int8_t>(best_move)};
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
            const Entry& entry = table_.slot(pos.own, pos.opp);
            if (!moves || entry.own != pos.own || entry.opp != pos.opp || entry.move < 0 ||
                !(moves & square_bit(entry.move)))
                break;
            sq = entry.move;
        }
        return line;
    }

private:
    SearchControl& control_;
    player::LineEvaluator evaluate_;
    const ProbCut* probcut_;
    Table table_;
};

Move move_of(int square) { return {square % 8, square / 8}; }

// One depth at the root: the best value, exact, and every move proven equal
// to it. `order` comes sorted best first from the depth before and leaves so.
struct RootMove {
    Bits flips;
    int square;
    int value;
};

int search_root(Searcher& s, Bits own, Bits opp, int depth, std::vector<RootMove>& order, MoveList& ties) {
    int best = -INF;
    ties.clear();
    // A move whose position is an image of an earlier move's is worth the
    // same: it takes that value without a search of its own, so that a
    // pruned search (whose value depends on its window) still finds them
    // equal (the four first moves of a game).
    std::vector<std::pair<Bits, Bits>> images;
    for (const RootMove& m : order) images.push_back(canonical(opp & ~m.flips, own | m.flips | square_bit(m.square)));
    s.start(own, opp);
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
        s.play(0, m.square, m.flips);
        if (i == 0) {
            m.value = -s.node(next_own, next_opp, depth - 1, -INF, INF, 1);
            best = m.value;
            ties.push_back(move_of(m.square));
            continue;
        }
        // Inside (best - 1, best + 1) a value equal to best comes back exact:
        // only such a tie is kept.
        int value = -s.node(next_own, next_opp, depth - 1, -(best + 1), -(best - 1), 1);
        if (value > best) {
            value = -s.node(next_own, next_opp, depth - 1, -INF, -best, 1);
            // Above best, the value is exact; at or below it (the table's
            // deeper entries can make a search disagree with itself) it is
            // only a bound, and the move neither wins nor ties.
            if (value > best) {
                best = value;
                ties.assign(1, move_of(m.square));
            }
        } else if (value == best) {
            ties.push_back(move_of(m.square));
        }
        m.value = value;
    }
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

}  // namespace

PlaySearchResult play_search(Bits own, Bits opp, std::optional<int> max_depth, SearchControl& control,
                             player::Evaluator evaluate, const ProbCut* probcut, const DepthDone& on_depth) {
    if (own & opp) throw std::invalid_argument("a square holds both colours");
    const Bits empty = ~(own | opp);
    Bits moves = legal_moves(own, opp, empty);
    if (!moves) {
        if (!legal_moves(opp, own, empty)) throw std::invalid_argument("the game is over");
        // The caller hears of its own side's scores.
        DepthDone told;
        if (on_depth) told = [&](const PlaySearchResult& r) { return on_depth({-r.score, {}, r.depth, r.exact, {}}); };
        PlaySearchResult reply = play_search(opp, own, max_depth, control, evaluate, probcut, told);
        return {-reply.score, {}, reply.depth, reply.exact, {}};
    }
    std::vector<RootMove> order;
    for (; moves; moves &= moves - 1) {
        const int sq = std::countr_zero(moves);
        order.push_back({flips_of(sq, own, opp), sq, 0});
    }
    const int empties = count(empty);
    const int last = std::max(1, std::min(max_depth.value_or(empties), empties));
    Searcher searcher(control, evaluate, probcut, table_bits_for(control, max_depth));
    PlaySearchResult result{};
    MoveList ties;
    for (int depth = 1; depth <= last; ++depth) {
        const auto start = SearchControl::Clock::now();
        try {
            const int score = search_root(searcher, own, opp, depth, order, ties);
            result = {score, ties, depth, depth >= empties, {}};
        } catch (const SearchStopped&) {
            if (depth == 1) throw;
            break;
        }
        if (on_depth && depth < last && !on_depth(result)) break;
        const auto took = SearchControl::Clock::now() - start;
        const auto left = control.remaining();
        if (left && std::chrono::duration<double>(took).count() * GROWTH > std::chrono::duration<double>(*left).count())
            break;
    }
    const Move first = result.moves.front();
    result.principal_variation =
        searcher.principal_variation({own, opp}, square_of(first.col, first.row), result.depth);
    return result;
}

}  // namespace flipwise::player
