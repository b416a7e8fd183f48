/*
 * Converts a cell array into a side-to-move position, turning bad input into exceptions.
 */
#include "engine/core/position.h"

#include <stdexcept>

namespace flipwise {

Position position_of(const Board& board, int player) {
    // Checked here because Position::of treats any non-BLACK player as white.
    if (player != BLACK && player != WHITE) throw std::invalid_argument("player must be 1 or 2");
    const auto pos = position_of_cells(std::span<const int, 64>(&board[0][0], 64), player);
    if (!pos) throw std::invalid_argument("cells must be 0, 1 or 2");
    return *pos;
}

}  // namespace flipwise
