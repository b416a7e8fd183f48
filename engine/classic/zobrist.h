// Zobrist keys: one per (square, colour) and one per side to move.
#pragma once

#include <cstdint>

#include "engine/core/types.h"

namespace flipwise {

// Process-wide; all zero until init loads or generates them.
extern std::uint64_t g_zob_b[64];  // black disc on square row*8 + col
extern std::uint64_t g_zob_w[64];  // white disc on square row*8 + col
extern std::uint64_t g_zob_player_b;  // black to move
extern std::uint64_t g_zob_player_w;  // white (any other value) to move

// The key of `board` with `player` to move, from scratch.
std::uint64_t full_hash(const Board& board, int player);

}  // namespace flipwise

namespace flipwise {

// Fresh keys: one 32-bit seed from the platform's random device, expanded by
// MT19937-64. Throws (keys untouched) when the device cannot be read.
void init_zobrist_random();

// The keys a seed yields: outputs 2i+1 and 2i+2 go to g_zob_b[i] and
// g_zob_w[i], output 129 to g_zob_player_b and 130 to g_zob_player_w.
void init_zobrist_from_seed(std::uint32_t seed);

}  // namespace flipwise
