// The SSE2 tier of the scaler: 16 bytes of a row, or four output pixels, at a
// time in 16-bit lanes, which hold every sum (see scale.h).
#include <emmintrin.h>

#include "scale.h"

namespace {

// One output pixel's four sums (before rounding) in the low 64 bits.
inline __m128i ColumnSums(const std::uint8_t* s, const std::uint16_t* w, std::int32_t taps) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    // Four taps per step: the low unpack meets the weights of taps 0 and 1, the high one those of
    // 2 and 3.
    for (std::int32_t k = 0; k < taps; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * 4));
        const __m128i w01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k * 4));
        const __m128i w23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k * 4 + 8));
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w01));
        acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), w23));
    }
    // Even taps gathered in the low half and odd ones in the high half, so this adds the two. The
    // upper 64 bits keep leftovers that the caller must drop.
    return _mm_add_epi16(acc, _mm_srli_si128(acc, 8));
}

}  // namespace

void ScaleRowsSse2(const std::uint8_t* const* rows, const std::uint16_t* weights, std::int32_t count,
                   std::int32_t bytes, std::uint8_t* dst) {
    constexpr std::int32_t Most = 8;
    // The array w has room for eight weights; longer sums go to the plain entry, which gives the
    // same bytes.
    if (count > Most) return ScaleRowsPlain(rows, weights, count, bytes, dst);
    __m128i w[Most];
    for (std::int32_t k = 0; k < count; ++k) w[k] = _mm_set1_epi16(static_cast<short>(weights[k]));
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    std::int32_t b = 0;
    for (; b + 16 <= bytes; b += 16) {
        // The rounding term goes in first: samples 10 and 13 at weights 128 and 128 give 128 +
        // 1280 + 1664 = 3072, and 3072 >> 8 = 12.
        __m128i lo = half, hi = half;
        for (std::int32_t k = 0; k < count; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + b));
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w[k]));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), w[k]));
        }
        // The shift must be logical, since sums above 32767 would count as negative in an
        // arithmetic one. It leaves at most 255, so the pack never saturates.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + b),
                         _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
    }
    ScaleRowsFrom(b, rows, weights, count, bytes, dst);
}

// Makes four output pixels per round from four separate ColumnSums calls, as each pixel has its
// own start and its own block of step weights.
void ScaleColumnsSse2(const std::uint8_t* src, const std::int32_t* start, const std::uint16_t* weights,
                      std::int32_t taps, std::int32_t width, std::uint8_t* dst) {
    const __m128i half = _mm_set1_epi16(128);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(taps) * 4;
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const std::uint16_t* w = weights + x * step;
        const __m128i p0 = ColumnSums(src + start[x] * 4, w, taps);
        const __m128i p1 = ColumnSums(src + start[x + 1] * 4, w + step, taps);
        const __m128i p2 = ColumnSums(src + start[x + 2] * 4, w + 2 * step, taps);
        const __m128i p3 = ColumnSums(src + start[x + 3] * 4, w + 3 * step, taps);
        // Taking the low halves joins two pixels' sums and discards the leftovers above them.
        const __m128i p01 = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(p0, p1), half), 8);
        const __m128i p23 = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(p2, p3), half), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_packus_epi16(p01, p23));
    }
    // At a width of 4095 the loop stops at x = 4092 and three pixels are finished here.
    ScaleColumnsFrom(x, src, start, weights, taps, width, dst);
}
