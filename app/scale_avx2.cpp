// The AVX2 tier of the scaler: 32 bytes of a row, or eight output pixels, at
// a time in 16-bit lanes, which hold every sum (see scale.h).
#include <immintrin.h>

#include "scale.h"

namespace {

// One output pixel's sums of its taps in pairs: the low lane holds taps 0 and
// 1 (and 4, 5, ...), the high lane taps 2 and 3, each four 16-bit sums.
inline __m256i ColumnParts(const std::uint8_t* s, const std::uint16_t* w, std::int32_t taps) {
    __m256i acc = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
    for (std::int32_t k = 4; k < taps; k += 4) {
        const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * 4)));
        acc = _mm256_add_epi16(acc, _mm256_mullo_epi16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k * 4))));
    }
    return acc;
}

// Four output pixels' rounded results, in 16-bit lanes: the low lane holds
// pixels 0 and 2, the high lane 1 and 3.
inline __m256i ColumnQuad(const std::uint8_t* src, const std::int32_t* start, const std::uint16_t* w,
                          std::ptrdiff_t step, std::int32_t taps) {
    const __m256i m0 = ColumnParts(src + start[0] * 4, w, taps);
    const __m256i m1 = ColumnParts(src + start[1] * 4, w + step, taps);
    const __m256i m2 = ColumnParts(src + start[2] * 4, w + 2 * step, taps);
    const __m256i m3 = ColumnParts(src + start[3] * 4, w + 3 * step, taps);
    // Pixel 0 in the low lane and pixel 1 in the high one, then 2 and 3.
    const __m256i q01 = _mm256_add_epi16(_mm256_permute2x128_si256(m0, m1, 0x20), _mm256_permute2x128_si256(m0, m1, 0x31));
    const __m256i q23 = _mm256_add_epi16(_mm256_permute2x128_si256(m2, m3, 0x20), _mm256_permute2x128_si256(m2, m3, 0x31));
    const __m256i sum = _mm256_add_epi16(_mm256_unpacklo_epi64(q01, q23), _mm256_unpackhi_epi64(q01, q23));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
}

}  // namespace

void ScaleRowsAvx2(const std::uint8_t* const* rows, const std::uint16_t* weights, std::int32_t count,
                   std::int32_t bytes, std::uint8_t* dst) {
    constexpr std::int32_t Most = 8;
    if (count > Most) return ScaleRowsPlain(rows, weights, count, bytes, dst);
    __m256i w[Most];
    for (std::int32_t k = 0; k < count; ++k) w[k] = _mm256_set1_epi16(static_cast<short>(weights[k]));
    const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128);
    std::int32_t b = 0;
    for (; b + 32 <= bytes; b += 32) {
        __m256i lo = half, hi = half;
        for (std::int32_t k = 0; k < count; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + b));
            lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), w[k]));
            hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), w[k]));
        }
        // Unpacking and packing within each lane keep the bytes in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + b),
                            _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8)));
    }
    ScaleRowsFrom(b, rows, weights, count, bytes, dst);
}

void ScaleColumnsAvx2(const std::uint8_t* src, const std::int32_t* start, const std::uint16_t* weights,
                      std::int32_t taps, std::int32_t width, std::uint8_t* dst) {
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(taps) * 4;
    // After the pack, 32-bit element i holds pixel 0 2 4 6 1 3 5 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i a = ColumnQuad(src, start + x, weights + x * step, step, taps);
        const __m256i b = ColumnQuad(src, start + x + 4, weights + (x + 4) * step, step, taps);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x * 4),
                            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order));
    }
    ScaleColumnsFrom(x, src, start, weights, taps, width, dst);
}
