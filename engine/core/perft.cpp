#include "engine/core/perft.h"

namespace flipwise {
namespace {

// Nodes with at least this many plies below call the poll: a few thousand
// leaves or more each, so polling costs nothing measurable.
constexpr int POLL_DEPTH = 6;

std::uint64_t count(const Position& pos, int depth, const std::function<void()>& poll) {
    if (depth >= POLL_DEPTH && poll) poll();
    Bits moves = pos.moves();
    if (moves == 0) {
        // No move: the turn passes, unless neither side can move: then the
        // game is over, a path that ends here.
        if (pos.opponent_moves() == 0) return 1;
        return depth == 1 ? 1 : count(pos.passed(), depth - 1, poll);
    }
    // One ply from the end every move is a leaf: no need to make them.
    if (depth == 1) return static_cast<std::uint64_t>(std::popcount(moves));
    std::uint64_t total = 0;
    for (; moves; moves &= moves - 1) total += count(pos.play(first_square(moves)), depth - 1, poll);
    return total;
}

}  // namespace

std::uint64_t perft(const Position& pos, int depth, const std::function<void()>& poll) {
    if (depth <= 0) return 1;
    return count(pos, depth, poll);
}

}  // namespace flipwise
