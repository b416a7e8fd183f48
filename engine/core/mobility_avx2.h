// Legal-move squares and flips with AVX2: four directions per instruction.
//
// The same squares as legal_moves() and flips_of() in bitboard.h, with the
// shift amounts 1, 8, 7 and 9 as lanes, left shifts then right shifts; only
// the search compiled for AVX2 processors uses them. They are not forced
// inline: only a caller compiled for AVX2 may inline them (the AVX2 search
// flattens them into itself).
#pragma once

#include <immintrin.h>

#include <array>

#include "engine/core/bitboard.h"

namespace flipwise::avx2 {

[[gnu::target("avx2")]] inline __m256i lane_shifts() { return _mm256_set_epi64x(9, 7, 8, 1); }

// What a run may step over, per lane: sideways and diagonal runs never cross
// column 0 or 7.
[[gnu::target("avx2")]] inline __m256i lane_walk(Bits walk) {
    const auto inner = static_cast<long long>(INNER_COLS);
    return _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(walk)),
                            _mm256_set_epi64x(inner, inner, -1LL, inner));
}

[[gnu::target("avx2")]] inline Bits or_lanes(__m256i v) {
    __m128i x = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_or_si128(x, _mm_unpackhi_epi64(x, x));
    return static_cast<Bits>(_mm_cvtsi128_si64(x));
}

// The run of `walk` squares reached from `from` in each lane's direction,
// up (left shifts) or down; a run is at most six long. `pairs` are the walk
// squares whose next square that way is a walk square too: with them the
// step doubles, and six squares take four dependent steps instead of six.
template <bool UP>
[[gnu::target("avx2")]] inline __m256i shift(__m256i v, __m256i by) {
    if constexpr (UP) return _mm256_sllv_epi64(v, by);
    else return _mm256_srlv_epi64(v, by);
}

template <bool UP>
[[gnu::target("avx2")]] inline __m256i run(__m256i from, __m256i walk, __m256i pairs) {
    const __m256i s = lane_shifts();
    const __m256i s2 = _mm256_add_epi64(s, s);
    __m256i r = _mm256_and_si256(walk, shift<UP>(from, s));
    r = _mm256_or_si256(r, _mm256_and_si256(walk, shift<UP>(r, s)));
    r = _mm256_or_si256(r, _mm256_and_si256(pairs, shift<UP>(r, s2)));
    return _mm256_or_si256(r, _mm256_and_si256(pairs, shift<UP>(r, s2)));
}

// Both ways.
[[gnu::target("avx2")]] inline void runs(__m256i from, __m256i walk, __m256i& up, __m256i& down) {
    const __m256i pairs_up = _mm256_and_si256(walk, _mm256_sllv_epi64(walk, lane_shifts()));
    up = run<true>(from, walk, pairs_up);
    down = run<false>(from, walk, _mm256_srlv_epi64(pairs_up, lane_shifts()));
}

struct Mobility {
    [[gnu::target("avx2")]] static inline Bits of(Bits own, Bits walk, Bits empty) {
        __m256i up, down;
        runs(_mm256_set1_epi64x(static_cast<long long>(own)), lane_walk(walk), up, down);
        const __m256i s = lane_shifts();
        return or_lanes(_mm256_or_si256(_mm256_sllv_epi64(up, s), _mm256_srlv_epi64(down, s))) &
               empty;
    }
};

// Each square's rays towards higher squares, one lane per direction (steps
// 1, 8, 7 and 9, as lane_shifts()), the square itself left out.
struct alignas(32) UpRays {
    Bits lane[4];
};
inline constexpr auto UP_RAYS = [] {
    std::array<UpRays, 64> rays{};
    constexpr int dcol[4] = {1, 0, -1, 1}, drow[4] = {0, 1, 1, 1};
    for (int sq = 0; sq < 64; ++sq)
        for (int l = 0; l < 4; ++l)
            for (int col = sq % 8 + dcol[l], row = sq / 8 + drow[l]; col >= 0 && col < 8 && row < 8;
                 col += dcol[l], row += drow[l])
                rays[sq].lane[l] |= square_bit(row * 8 + col);
    return rays;
}();

// The discs turned by `own` playing on `sq`. Upwards, the first square of
// each ray that is not the opponent's is its lowest bit: when it is ours,
// the ray's squares below it turn. Downwards, each lane's run of opponent
// discs from the square, kept only where the square after it is ours.
[[gnu::target("avx2")]] inline Bits flips_of(int sq, Bits own, Bits opp) {
    const __m256i s = lane_shifts();
    const __m256i zero = _mm256_setzero_si256();
    const __m256i mine = _mm256_set1_epi64x(static_cast<long long>(own));
    const __m256i theirs = _mm256_set1_epi64x(static_cast<long long>(opp));
    const __m256i ray = _mm256_load_si256(reinterpret_cast<const __m256i*>(UP_RAYS[sq].lane));
    const __m256i stop = _mm256_andnot_si256(theirs, ray);
    const __m256i end = _mm256_and_si256(_mm256_and_si256(stop, _mm256_sub_epi64(zero, stop)), mine);
    const __m256i below_end = _mm256_add_epi64(end, _mm256_cmpeq_epi64(zero, zero));  // end - 1
    const __m256i up = _mm256_andnot_si256(_mm256_cmpeq_epi64(end, zero), _mm256_and_si256(ray, below_end));

    const __m256i walk = lane_walk(opp);
    const __m256i down = run<false>(_mm256_set1_epi64x(static_cast<long long>(square_bit(sq))), walk,
                                    _mm256_and_si256(walk, _mm256_srlv_epi64(walk, s)));
    const __m256i down_open = _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_srlv_epi64(down, s), mine), zero);
    return or_lanes(_mm256_or_si256(up, _mm256_andnot_si256(down_open, down)));
}

}  // namespace flipwise::avx2
