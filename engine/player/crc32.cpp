#include "engine/player/crc32.h"

#include <immintrin.h>

#include <array>

namespace flipwise::player {

namespace {

constexpr std::array<std::uint32_t, 256> CRC_TABLE = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

// The register `c` (not inverted) after `bytes`.
std::uint32_t update(std::uint32_t c, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) c = CRC_TABLE[(c ^ b) & 0xFF] ^ (c >> 8);
    return c;
}

[[gnu::target("sse2,pclmul")]] inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// `x` carried `k`'s distance (its two halves' constants) forward onto `next`.
[[gnu::target("sse2,pclmul")]] inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Four lanes of 16 bytes folded 64 bytes at a time, then into one, which
// holds the same remainder as everything before it: the table finishes from
// there. At least 64 bytes.
[[gnu::target("sse2,pclmul")]] std::uint32_t crc32_clmul(std::span<const std::uint8_t> bytes) {
    // x^(512+32) and x^(512-32) modulo the polynomial, bit-reflected; then the same for 128.
    const __m128i by64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i by16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    // The register's first value, 0xFFFFFFFF, is the first four bytes inverted.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(-1));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x0 = fold(x0, by64, load(p));
        x1 = fold(x1, by64, load(p + 16));
        x2 = fold(x2, by64, load(p + 32));
        x3 = fold(x3, by64, load(p + 48));
    }
    x0 = fold(fold(fold(x0, by16, x1), by16, x2), by16, x3);
    for (; n >= 16; p += 16, n -= 16) x0 = fold(x0, by16, load(p));
    std::array<std::uint8_t, 16> rest;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest.data()), x0);
    return ~update(update(0, rest), {p, n});
}

}  // namespace

std::uint32_t crc32_bytewise(std::span<const std::uint8_t> bytes) { return ~update(0xFFFFFFFFu, bytes); }

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const bool clmul = __builtin_cpu_supports("pclmul");
    return clmul && bytes.size() >= 64 ? crc32_clmul(bytes) : crc32_bytewise(bytes);
}

}  // namespace flipwise::player
