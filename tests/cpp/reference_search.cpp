/*
 * Plays, scores and searches positions one square and one direction at a time. flips decides what
 * a move captures, and legal_moves, play and minimax build on it; evaluate counts mobility through
 * the separate flanks walk. minimax makes each move on the caller's board, recurses and takes it
 * back, carrying a hash updated move by move that must equal full_hash of the same position.
 */
#include "reference_search.h"

#include <algorithm>
#include <limits>

#include "engine/classic/evaluate.h"
#include "engine/classic/zobrist.h"

namespace flipwise::ref {
namespace {

bool on_board(int c, int r) { return c >= 0 && c < 8 && r >= 0 && r < 8; }

bool flanks(const Board& b, int p, int col, int row, int d) {
    int c = col + DX[d], r = row + DY[d], steps = 0;
    while (on_board(c, r) && b[r][c] != 0 && b[r][c] != p) {
        c += DX[d];
        r += DY[d];
        ++steps;
    }
    return steps > 0 && on_board(c, r) && b[r][c] == p;
}

int mobility(const Board& b, int p) {
    int m = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            if (b[r][c] != 0) continue;
            for (int d = 0; d < 8; ++d)
                if (flanks(b, p, c, r, d)) {
                    // A square counts once, however many directions it captures in.
                    ++m;
                    break;
                }
        }
    return m;
}

struct Candidate {
    double score;
    int col, row;
    std::uint64_t hash;
    MoveList flips;
};

}  // namespace

double evaluate(const Board& b, int side) {
    int db = 0, dw = 0, sb = 0, sw = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            if (b[r][c] == 1) ++db, sb += SCORES[r][c];
            if (b[r][c] == 2) ++dw, sw += SCORES[r][c];
        }
    const int mb = mobility(b, 1), mw = mobility(b, 2);
    // A side to move that has no move is scored as if the game were over, by discs: black ahead 40
    // to 24 gives 100016. Side 0 skips this test.
    if (side != 0 && (side == 1 ? mb : mw) == 0) {
        const double diff = static_cast<double>(db - dw);
        return db > dw ? diff + 100000.0 : db < dw ? diff - 100000.0 : 0.0;
    }
    volatile int discs = db + dw;  // keep the compiler from folding anything
    const double phase = (static_cast<double>(discs) - 4.0) / 60.0;
    // Runs from 0 at 4 discs to 1 at 64. Over that span cS goes from 10 to 1, cD from -2 to 15 and
    // cM from 15 to 2.
    const double t = phase < 0.0 ? 0.0 : phase;
    const double cS = 10.0 - 9.0 * t;
    const double cD = (17.0 * t) * t - 2.0;
    const double cM = 15.0 - 13.0 * t;
    // Each addition rounds, so regrouping this sum could change the last bit.
    return (static_cast<double>(sb - sw) * cS + cD * static_cast<double>(db - dw)) +
           static_cast<double>(mb - mw) * cM;
}

// A run of opposing discs counts only when one of p's own closes it; a run that meets the edge or
// an empty square is dropped. The target square itself is not tested for being empty, so
// legal_moves and minimax do that first.
MoveList flips(const Board& b, int p, int col, int row) {
    MoveList out;
    for (int d = 0; d < 8; ++d) {
        MoveList line;
        int c = col + DX[d], r = row + DY[d];
        while (on_board(c, r) && b[r][c] != 0 && b[r][c] != p) {
            line.push_back({c, r});
            c += DX[d];
            r += DY[d];
        }
        if (on_board(c, r) && b[r][c] == p && !line.empty())
            out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

MoveList legal_moves(const Board& b, int p) {
    MoveList out;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (b[r][c] == 0 && !flips(b, p, c, r).empty()) out.push_back({c, r});
    return out;
}

void play(Board& b, int p, Move m) {
    for (const Move f : flips(b, p, m.col, m.row)) b[f.row][f.col] = p;
    b[m.row][m.col] = p;
}

std::uint64_t full_hash(const Board& b, int player) {
    std::uint64_t h = player == 1 ? g_zob_player_b : g_zob_player_w;
    for (int i = 0; i < 64; ++i) {
        if (b[i / 8][i % 8] == 1) h ^= g_zob_b[i];
        if (b[i / 8][i % 8] == 2) h ^= g_zob_w[i];
    }
    return h;
}

SearchResult minimax(Board& board, int player, int depth, double alpha, double beta,
                     std::uint64_t hash, Table& table, std::uint64_t* node_budget) {
    if (depth == 0) return {evaluate(board, player), {}};
    // A budget of 3 lets three nodes through and the fourth throws. The throw passes through the
    // parents before they undo their moves, so the board then still holds the line being searched.
    if (node_budget && (*node_budget)-- == 0) throw OutOfNodes{};
    const int opp = player == 1 ? 2 : 1;
    double a = alpha, b = beta;
    if (auto it = table.find(hash); it != table.end() && it->second.depth >= depth) {
        const TTEntry& e = it->second;
        if (e.flag == 'E') return {e.value, e.moves};
        if (e.flag == 'L') a = std::max(alpha, e.value);
        else if (e.flag == 'U') b = std::min(beta, e.value);
        if (a >= b) return {e.value, e.moves};
    }
    std::vector<Candidate> cands;
    cands.reserve(20);
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) {
            if (board[row][col] != 0) continue;
            MoveList f = flips(board, player, col, row);
            if (f.empty()) continue;
            const std::uint64_t* own = player == 1 ? g_zob_b : g_zob_w;
            // Updates the hash without a rescan: add the new disc, swap the colour of each flipped
            // one, then change the side to move.
            std::uint64_t h = hash ^ own[row * 8 + col];
            board[row][col] = player;
            for (const Move m : f) {
                board[m.row][m.col] = player;
                h ^= g_zob_b[m.row * 8 + m.col] ^ g_zob_w[m.row * 8 + m.col];
            }
            h ^= g_zob_player_b ^ g_zob_player_w;
            const double score = evaluate(board, opp);
            board[row][col] = 0;
            for (const Move m : f) board[m.row][m.col] = opp;
            cands.push_back({score, col, row, h, std::move(f)});
        }
    // No pass is searched: a side without a move ends the line here, and nothing is stored in the
    // table.
    if (cands.empty()) return {evaluate(board, player), {}};
    // Stable, so equal scores keep row order; the order decides which moves are cut off and how
    // best_moves is ordered.
    std::stable_sort(cands.begin(), cands.end(), [&](const Candidate& x, const Candidate& y) {
        return player == 1 ? x.score > y.score : x.score < y.score;
    });
    double best = player == 1 ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
    MoveList best_moves;
    for (const Candidate& c : cands) {
        board[c.row][c.col] = player;
        for (const Move m : c.flips) board[m.row][m.col] = player;
        const double v = minimax(board, opp, depth - 1, a, b, c.hash, table, node_budget).value;
        board[c.row][c.col] = 0;
        for (const Move m : c.flips) board[m.row][m.col] = opp;
        if (player == 1) {
            if (v > best) best = v, best_moves = {{c.col, c.row}};
            else if (v == best) best_moves.push_back({c.col, c.row});
            a = std::max(a, v);
        } else {
            if (v < best) best = v, best_moves = {{c.col, c.row}};
            else if (v == best) best_moves.push_back({c.col, c.row});
            b = std::min(b, v);
        }
        if (a >= b) break;
    }
    // Compared with the caller's alpha and beta, not a and b: for black, a has reached at least
    // best by now, so every result would look like 'U'. With a window of 0 to 10, -3 gives 'U', 4
    // gives 'E' and 12 gives 'L'.
    const char flag = best <= alpha ? 'U' : best >= beta ? 'L' : 'E';
    table[hash] = TTEntry{best, flag, depth, best_moves};
    return {best, best_moves};
}

}  // namespace flipwise::ref
