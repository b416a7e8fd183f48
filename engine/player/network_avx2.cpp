// A stage's network with AVX2: the same integers as PatternNetwork::evaluate.
//
// The rows are summed in 16 bits, exact for up to MAX_VECTOR_PLACEMENTS rows,
// then widened to add b1. The activations (0 to CAP) fit 16 bits too, so a
// hidden unit's sum is vpmaddwd's pairs, each product within 2^25; eight
// units' sums are then reduced together.
#include "engine/player/network.h"

#include <immintrin.h>

namespace flipwise::player {

namespace {

// The activations of one block of 16 values: clamp(rows + b1, 0, CAP), in 16 bits.
[[gnu::target("avx2")]] inline __m256i activations(__m256i rows, const std::int32_t* b1) {
    const __m256i zero = _mm256_setzero_si256(), cap = _mm256_set1_epi32(PatternNetwork::CAP);
    __m256i lo = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(rows)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b1)));
    __m256i hi = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(rows, 1)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b1 + 8)));
    lo = _mm256_min_epi32(_mm256_max_epi32(lo, zero), cap);
    hi = _mm256_min_epi32(_mm256_max_epi32(hi, zero), cap);
    // packs works within each 128-bit half: put the quarters back in order.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}

// The eight lanes' sums of s[0] ... s[7], in that order.
[[gnu::target("avx2")]] inline __m256i lane_sums(const __m256i* s) {
    const __m256i a = _mm256_hadd_epi32(_mm256_hadd_epi32(s[0], s[1]), _mm256_hadd_epi32(s[2], s[3]));
    const __m256i b = _mm256_hadd_epi32(_mm256_hadd_epi32(s[4], s[5]), _mm256_hadd_epi32(s[6], s[7]));
    return _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31));
}

// Each block of 16 values' sum of the placements' rows (`stride` bytes
// apart), in 16 bits.
template <int BLOCKS>
[[gnu::target("avx2")]] inline void sum_rows(const std::int8_t* table, std::ptrdiff_t stride, const std::int32_t* rows,
                                             const std::uint16_t* index, int placements, __m256i* acc) {
    for (int b = 0; b < BLOCKS; ++b) acc[b] = _mm256_setzero_si256();
    for (int p = 0; p < placements; ++p) {
        const std::int8_t* row = table + static_cast<std::ptrdiff_t>(rows[p] + index[p]) * stride;
        for (int b = 0; b < BLOCKS; ++b)
            acc[b] = _mm256_add_epi16(
                acc[b], _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * b))));
    }
}

// Rows wider than 8 blocks in two passes over the placements: sixteen sums
// and the loads would not stay in the 16 registers together.
template <int BLOCKS>
[[gnu::target("avx2")]] inline void sum_wide_rows(const std::int8_t* table, const std::int32_t* rows,
                                                  const std::uint16_t* index, int placements, __m256i* acc) {
    constexpr std::ptrdiff_t stride = 16 * BLOCKS;
    if constexpr (BLOCKS <= 8) {
        sum_rows<BLOCKS>(table, stride, rows, index, placements, acc);
    } else {
        sum_rows<8>(table, stride, rows, index, placements, acc);
        sum_rows<BLOCKS - 8>(table + 128, stride, rows, index, placements, acc + 8);
    }
}

}  // namespace

[[gnu::target("avx2")]] std::int32_t PatternNetwork::evaluate_avx2(const std::int32_t* rows,
                                                                    const std::uint16_t* index, int placements,
                                                                    const std::int32_t* features) const {
    if (!vectorised_ || placements > MAX_VECTOR_PLACEMENTS) return evaluate(rows, index, placements, features);
    const int width = p_.width, blocks = width / 16;
    const std::int8_t* table = p_.rows.data();
    __m256i a[MAX_WIDTH / 16];
    // A case per width, so that each sum's loop unrolls.
    switch (blocks) {
        case 1: sum_wide_rows<1>(table, rows, index, placements, a); break;
        case 2: sum_wide_rows<2>(table, rows, index, placements, a); break;
        case 3: sum_wide_rows<3>(table, rows, index, placements, a); break;
        case 4: sum_wide_rows<4>(table, rows, index, placements, a); break;
        case 5: sum_wide_rows<5>(table, rows, index, placements, a); break;
        case 6: sum_wide_rows<6>(table, rows, index, placements, a); break;
        case 7: sum_wide_rows<7>(table, rows, index, placements, a); break;
        case 8: sum_wide_rows<8>(table, rows, index, placements, a); break;
        case 9: sum_wide_rows<9>(table, rows, index, placements, a); break;
        case 10: sum_wide_rows<10>(table, rows, index, placements, a); break;
        case 11: sum_wide_rows<11>(table, rows, index, placements, a); break;
        case 12: sum_wide_rows<12>(table, rows, index, placements, a); break;
        case 13: sum_wide_rows<13>(table, rows, index, placements, a); break;
        case 14: sum_wide_rows<14>(table, rows, index, placements, a); break;
        case 15: sum_wide_rows<15>(table, rows, index, placements, a); break;
        default: sum_wide_rows<16>(table, rows, index, placements, a); break;
    }
    for (int b = 0; b < blocks; ++b) a[b] = activations(a[b], b1_wide_.data() + 16 * b);

    const __m256i zero = _mm256_setzero_si256(), cap = _mm256_set1_epi32(CAP);
    __m256i out = _mm256_setzero_si256();
    for (int k0 = 0; k0 < p_.hidden; k0 += 8) {
        __m256i s[8];
        for (int i = 0; i < 8; ++i) {
            const std::int16_t* w = p_.w2.data() + static_cast<std::ptrdiff_t>(k0 + i) * width;
            s[i] = _mm256_madd_epi16(a[0], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
            for (int b = 1; b < blocks; ++b)
                s[i] = _mm256_add_epi32(
                    s[i], _mm256_madd_epi16(a[b], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * b))));
        }
        __m256i pre = _mm256_add_epi32(lane_sums(s), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&p_.b2[k0])));
        for (int i = 0; i < features_; ++i) {
            const __m256i wf = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(&w2f_by_feature_[static_cast<std::size_t>(i * p_.hidden + k0)]));
            pre = _mm256_add_epi32(pre, _mm256_mullo_epi32(wf, _mm256_set1_epi32(features[i])));
        }
        // An arithmetic shift floors, as the scalar code's does.
        const __m256i h = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(pre, SHIFT), zero), cap);
        const __m256i w3 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&p_.w3[k0])));
        out = _mm256_add_epi32(out, _mm256_mullo_epi32(h, w3));
    }
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return (p_.b3 + _mm_cvtsi128_si32(x)) >> SHIFT;
}

}  // namespace flipwise::player
