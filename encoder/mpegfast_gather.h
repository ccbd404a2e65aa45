// The components of 16 pixels as 16 bytes each, for the colour conversions
// of SSE4.1 and AVX2: packed 24-bit pixels through byte shuffles, 32-bit ones
// through shifts and packs. Included by each file with its own set's flags;
// everything has internal linkage.
#pragma once

#include <smmintrin.h>

#include <cstdint>

namespace {

// Shuffles that pick component k (0 blue, 1 green, 2 red) from each of the
// three 16-byte parts of 16 packed 24-bit pixels, by k and part.
alignas(16) const std::int8_t Pick24[9][16] = {
        {0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        {-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1},
        {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13},
        {1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        {-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1},
        {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14},
        {2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        {-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1},
        {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15},
};

// Bytes of component k of the 16 packed 24-bit pixels in v0, v1, v2.
inline __m128i Gather24(__m128i v0, __m128i v1, __m128i v2, int k) {
    const auto* m = reinterpret_cast<const __m128i*>(Pick24[3 * k]);
    const __m128i a = _mm_shuffle_epi8(v0, _mm_load_si128(m));
    const __m128i b = _mm_shuffle_epi8(v1, _mm_load_si128(m + 1));
    const __m128i c = _mm_shuffle_epi8(v2, _mm_load_si128(m + 2));
    return _mm_or_si128(_mm_or_si128(a, b), c);
}

// Bytes of component k of the 16 32-bit pixels in w.
inline __m128i Gather32(const __m128i w[4], int k) {
    const __m128i mask = _mm_set1_epi32(0xFF);
    const __m128i c0 = _mm_and_si128(_mm_srli_epi32(w[0], 8 * k), mask);
    const __m128i c1 = _mm_and_si128(_mm_srli_epi32(w[1], 8 * k), mask);
    const __m128i c2 = _mm_and_si128(_mm_srli_epi32(w[2], 8 * k), mask);
    const __m128i c3 = _mm_and_si128(_mm_srli_epi32(w[3], 8 * k), mask);
    return _mm_packus_epi16(_mm_packus_epi32(c0, c1), _mm_packus_epi32(c2, c3));
}

// Blue, green and red bytes of the 16 pixels at p, bpp 3 or 4.
inline void Gather(const std::uint8_t* p, std::int32_t bpp, __m128i& b, __m128i& g, __m128i& r) {
    if (bpp == 3) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        b = Gather24(v0, v1, v2, 0);
        g = Gather24(v0, v1, v2, 1);
        r = Gather24(v0, v1, v2, 2);
        return;
    }
    __m128i w[4];
    for (int j = 0; j < 4; ++j) w[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
    b = Gather32(w, 0);
    g = Gather32(w, 1);
    r = Gather32(w, 2);
}

}  // namespace
