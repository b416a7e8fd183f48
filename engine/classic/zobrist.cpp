/*
 * Hashes a board by XORing one key per disc with a side-to-move key, from shared tables that must
 * be filled before hashing and then left unchanged for hashes to stay comparable.
 */
#include "engine/classic/zobrist.h"

#include <random>

namespace flipwise {

std::uint64_t g_zob_b[64];
std::uint64_t g_zob_w[64];
std::uint64_t g_zob_player_b;
std::uint64_t g_zob_player_w;

std::uint64_t full_hash(const Board& board, int player) {
    std::uint64_t h = player == BLACK ? g_zob_player_b : g_zob_player_w;
    for (int sq = 0; sq < 64; ++sq) {
        const int cell = board[sq / 8][sq % 8];
        // Turning a disc on sq therefore changes the hash by g_zob_b[sq] ^ g_zob_w[sq]; empty
        // cells contribute nothing.
        if (cell == BLACK) h ^= g_zob_b[sq];
        else if (cell == WHITE) h ^= g_zob_w[sq];
    }
    return h;
}

void init_zobrist_from_seed(std::uint32_t seed) {
    std::mt19937_64 gen(seed);
    for (int i = 0; i < 64; ++i) {
        g_zob_b[i] = gen();
        g_zob_w[i] = gen();
    }
    g_zob_player_b = gen();
    g_zob_player_w = gen();
}

void init_zobrist_random() {
    std::uint32_t seed;
    {
        std::random_device device("default");
        seed = static_cast<std::uint32_t>(device());
    }  // the device is closed before any key changes
    init_zobrist_from_seed(seed);
}

}  // namespace flipwise
