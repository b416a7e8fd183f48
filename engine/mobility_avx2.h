// Legal-move squares with AVX2: four directions per vector instruction.
//
// The same walks as legal_moves() in bitboard.h (shift amounts 1, 8, 7 and 9
// as lanes, left shifts then right shifts), so the same squares; only the
// search compiled for AVX2 processors uses it.
#pragma once

#include <immintrin.h>

#include "engine/bitboard.h"

namespace flipwise {

struct Avx2Mobility {
    // Not forced inline here: only a caller compiled for AVX2 may inline it
    // (the AVX2 search flattens it into itself).
    [[gnu::target("avx2")]] static inline Bits of(Bits own, Bits walk, Bits empty) {
        const __m256i shifts = _mm256_set_epi64x(9, 7, 8, 1);
        // Sideways and diagonal runs never cross column 0 or 7.
        const __m256i lane_walk = _mm256_and_si256(
            _mm256_set1_epi64x(static_cast<long long>(walk)),
            _mm256_set_epi64x(static_cast<long long>(INNER_COLS), static_cast<long long>(INNER_COLS),
                              -1LL, static_cast<long long>(INNER_COLS)));
        const __m256i p = _mm256_set1_epi64x(static_cast<long long>(own));

        __m256i up = _mm256_and_si256(lane_walk, _mm256_sllv_epi64(p, shifts));
        __m256i down = _mm256_and_si256(lane_walk, _mm256_srlv_epi64(p, shifts));
        for (int i = 0; i < 5; ++i) {  // a run is at most six long
            up = _mm256_or_si256(up, _mm256_and_si256(lane_walk, _mm256_sllv_epi64(up, shifts)));
            down = _mm256_or_si256(down, _mm256_and_si256(lane_walk, _mm256_srlv_epi64(down, shifts)));
        }
        const __m256i ends =
            _mm256_or_si256(_mm256_sllv_epi64(up, shifts), _mm256_srlv_epi64(down, shifts));
        __m128i x = _mm_or_si128(_mm256_castsi256_si128(ends), _mm256_extracti128_si256(ends, 1));
        x = _mm_or_si128(x, _mm_unpackhi_epi64(x, x));
        return static_cast<Bits>(_mm_cvtsi128_si64(x)) & empty;
    }
};

}  // namespace flipwise
