/*
 * Hashes a whole position by XORing the side to move's key with one key per disc; empty squares
 * add nothing, and the order of squares doesn't matter.
 */
#include "engine/zobrist.h"

namespace flipwise {

std::uint64_t g_zob_b[64];
std::uint64_t g_zob_w[64];
std::uint64_t g_zob_player_b;
std::uint64_t g_zob_player_w;

std::uint64_t full_hash(const Board& board, int player) {
    std::uint64_t h = player == BLACK ? g_zob_player_b : g_zob_player_w;
    for (int sq = 0; sq < 64; ++sq) {
        const int cell = board[sq / 8][sq % 8];
        if (cell == BLACK) h ^= g_zob_b[sq];
        else if (cell == WHITE) h ^= g_zob_w[sq];
    }
    return h;
}

}  // namespace flipwise
