// A stage's network with AVX2: the same integers as PatternNetwork::evaluate.
//
// The rows are summed (or a move's changed in the sums) in 16 bits, exact
// for up to MAX_VECTOR_PLACEMENTS rows, then widened to add b1. The activations (0 to CAP) fit 16 bits too, so a
// hidden unit's sum is vpmaddwd's pairs, each product within 2^25; eight
// units' sums are then reduced together.
#include "engine/player/network.h"

#include <immintrin.h>

#include <array>
#include <utility>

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
[[gnu::target("avx2")]] inline void sum_rows(const std::int8_t* table, const std::uint32_t* row_of,
                                             std::ptrdiff_t stride, const std::int32_t* rows,
                                             const std::uint16_t* index, int placements, __m256i* acc) {
    for (int b = 0; b < BLOCKS; ++b) acc[b] = _mm256_setzero_si256();
    for (int p = 0; p < placements; ++p) {
        const std::int8_t* row = table + static_cast<std::ptrdiff_t>(row_of[rows[p] + index[p]]) * stride;
        for (int b = 0; b < BLOCKS; ++b)
            acc[b] = _mm256_add_epi16(
                acc[b], _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * b))));
    }
}

// Rows wider than 8 blocks in passes of 8 over the placements: more sums and
// the loads would not stay in the 16 registers together.
template <int BLOCKS>
[[gnu::target("avx2")]] inline void sum_wide_rows(const std::int8_t* table, const std::uint32_t* row_of,
                                                  std::ptrdiff_t stride, const std::int32_t* rows,
                                                  const std::uint16_t* index, int placements, __m256i* acc) {
    if constexpr (BLOCKS <= 8) {
        sum_rows<BLOCKS>(table, row_of, stride, rows, index, placements, acc);
    } else {
        sum_rows<8>(table, row_of, stride, rows, index, placements, acc);
        sum_wide_rows<BLOCKS - 8>(table + 128, row_of, stride, rows, index, placements, acc + 8);
    }
}

using SumRows = void (*)(const std::int8_t*, const std::uint32_t*, std::ptrdiff_t, const std::int32_t*,
                         const std::uint16_t*, int, __m256i*);

// The sum for each width of 1 to MAX_WIDTH / 16 blocks, so that each one's loops unroll.
template <typename>
struct SumsByBlocks;
template <std::size_t... B>
struct SumsByBlocks<std::index_sequence<B...>> {
    static constexpr SumRows of[sizeof...(B)] = {&sum_wide_rows<static_cast<int>(B) + 1>...};
};
using Sums = SumsByBlocks<std::make_index_sequence<PatternNetwork::MAX_WIDTH / 16>>;

// `to` = `from` + the rows `in` - the rows `out`, each block of 16 values
// in a register across the rows; wider than 8 blocks in passes of 8.
template <int BLOCKS>
[[gnu::target("avx2")]] void change_rows(const std::int16_t* from, const std::int8_t* const* out,
                                         const std::int8_t* const* in, int n, std::int16_t* to) {
    constexpr int HERE = BLOCKS < 8 ? BLOCKS : 8;
    __m256i s[HERE];
    for (int b = 0; b < HERE; ++b) s[b] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 16 * b));
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < HERE; ++b) {
            const __m256i come = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + 16 * b)));
            const __m256i gone = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out[i] + 16 * b)));
            s[b] = _mm256_add_epi16(s[b], _mm256_sub_epi16(come, gone));
        }
    for (int b = 0; b < HERE; ++b) _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 16 * b), s[b]);
    if constexpr (BLOCKS > 8) {
        std::array<const std::int8_t*, PatternNetwork::MAX_VECTOR_PLACEMENTS> out_on, in_on;
        for (int i = 0; i < n; ++i) {
            out_on[static_cast<std::size_t>(i)] = out[i] + 128;
            in_on[static_cast<std::size_t>(i)] = in[i] + 128;
        }
        change_rows<BLOCKS - 8>(from + 128, out_on.data(), in_on.data(), n, to + 128);
    }
}

using ChangeRows = void (*)(const std::int16_t*, const std::int8_t* const*, const std::int8_t* const*, int,
                            std::int16_t*);

template <typename>
struct ChangesByBlocks;
template <std::size_t... B>
struct ChangesByBlocks<std::index_sequence<B...>> {
    static constexpr ChangeRows of[sizeof...(B)] = {&change_rows<static_cast<int>(B) + 1>...};
};
using Changes = ChangesByBlocks<std::make_index_sequence<PatternNetwork::MAX_WIDTH / 16>>;

}  // namespace

[[gnu::target("avx2")]] std::int32_t PatternNetwork::evaluate_avx2(const std::int32_t* rows,
                                                                    const std::uint16_t* index, int placements,
                                                                    const std::int32_t* features) const {
    if (!vectorised_ || placements > MAX_VECTOR_PLACEMENTS) return evaluate(rows, index, placements, features);
    alignas(32) std::int16_t sums[MAX_WIDTH];
    sum_avx2(rows, index, placements, sums);
    return evaluate_sums_avx2(sums, features);
}

[[gnu::target("avx2")]] void PatternNetwork::sum_avx2(const std::int32_t* rows, const std::uint16_t* index,
                                                      int placements, std::int16_t* sums) const {
    if (!vectorised_) return sum(rows, index, placements, sums);
    const int blocks = p_.width / 16;
    __m256i a[MAX_WIDTH / 16];
    Sums::of[blocks - 1](p_.rows.data(), p_.row_of.data(), 16 * blocks, rows, index, placements, a);
    for (int b = 0; b < blocks; ++b) _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 16 * b), a[b]);
}

[[gnu::target("avx2")]] void PatternNetwork::change_avx2(const std::int16_t* from, const std::int32_t* gone,
                                                         const std::int32_t* come, int n, std::int16_t* to) const {
    if (!vectorised_) return change(from, gone, come, n, to);
    std::array<const std::int8_t*, MAX_VECTOR_PLACEMENTS> out, in;
    for (int i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(i)] = row(gone[i]);
        in[static_cast<std::size_t>(i)] = row(come[i]);
    }
    Changes::of[p_.width / 16 - 1](from, out.data(), in.data(), n, to);
}

[[gnu::target("avx2")]] std::int32_t PatternNetwork::evaluate_sums_avx2(const std::int16_t* sums,
                                                                        const std::int32_t* features) const {
    if (!vectorised_) return evaluate_sums(sums, features);
    const int width = p_.width, blocks = width / 16;
    __m256i a[MAX_WIDTH / 16];
    for (int b = 0; b < blocks; ++b)
        a[b] = activations(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + 16 * b)), b1_wide_.data() + 16 * b);

    const __m256i zero = _mm256_setzero_si256(), cap = _mm256_set1_epi32(CAP);
    __m256i out = _mm256_setzero_si256();
    for (int k0 = 0; k0 < p_.hidden; k0 += 8) {
        // Only the blocks these eight units weigh (a mean of networks: each member's units read their own).
        const auto [first, last] = unit_blocks_[static_cast<std::size_t>(k0 / 8)];
        __m256i s[8];
        for (int i = 0; i < 8; ++i) {
            const std::int16_t* w = p_.w2.data() + static_cast<std::ptrdiff_t>(k0 + i) * width;
            s[i] = _mm256_setzero_si256();
            for (int b = first; b < last; ++b)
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
