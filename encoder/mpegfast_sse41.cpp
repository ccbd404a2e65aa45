// The SSE4.1 tier: the transform and quantisation (SSSE3's abs and sign), and
// the colour conversion 16 pixels at a time.
#include "mpegfast_gather.h"
#include "mpegfast_kernels.h"
#include "mpegfast_simd.h"

namespace Fast {

void DctQuant2Sse41(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                    std::int16_t* levelsA, std::int16_t* levelsB, std::uint64_t nonZero[2]) {
    DctQuant2Simd(a, b, stride, quantizer, levelsA, levelsB, nonZero);
}

}  // namespace Fast

// ---------------------------------------------------------------------------
// Colour conversion, 16 pixels at a time.
//
// Luminance: with t = 330 r + 649 g + 121 b + 640, the nearest integer to
// (t - 640) / 1280 is t / 1280 rounded down, but where t is a multiple of
// 1280 (an exact half) the extended computation decides; those pixels are
// marked and done again by the scalar form. t / 1280 is (t / 256) / 5, and for
// t / 256 below 1101 the product with 13108 shifted right by 16 is exactly
// that quotient. Chrominance fits 16 bits: |63 b - 21 r - 42 g| and
// |63 r - 53 g - 10 b| stay below 16066.

namespace Fast {

namespace {

// Luminance of 8 pixels (16-bit r, g, b); sets bits of half for exact halves.
inline __m128i Luma8(__m128i r, __m128i g, __m128i b, int& half) {
    const __m128i wrg = _mm_set1_epi32((649 << 16) | 330);
    const __m128i wb = _mm_set1_epi32((640 << 16) | 121);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i tlo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r, g), wrg),
                                      _mm_madd_epi16(_mm_unpacklo_epi16(b, one), wb));
    const __m128i thi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r, g), wrg),
                                      _mm_madd_epi16(_mm_unpackhi_epi16(b, one), wb));
    const __m128i x = _mm_packs_epi32(_mm_srli_epi32(tlo, 8), _mm_srli_epi32(thi, 8));
    const __m128i q = _mm_mulhi_epu16(x, _mm_set1_epi16(13108));
    const __m128i low = _mm_packs_epi32(_mm_and_si128(tlo, _mm_set1_epi32(255)), _mm_and_si128(thi, _mm_set1_epi32(255)));
    const __m128i rem = _mm_or_si128(low, _mm_sub_epi16(x, _mm_mullo_epi16(q, _mm_set1_epi16(5))));
    half = _mm_movemask_epi8(_mm_cmpeq_epi16(rem, _mm_setzero_si128()));
    return _mm_add_epi16(q, _mm_set1_epi16(16));
}

// Averages of the 8 pixel pairs in lo (pixels 0-7) and hi (8-15).
inline __m128i PairAverage(__m128i lo, __m128i hi) {
    const __m128i one = _mm_set1_epi16(1);
    return _mm_srli_epi16(_mm_packs_epi32(_mm_madd_epi16(lo, one), _mm_madd_epi16(hi, one)), 1);
}

// 128 + s / 128 truncated toward zero.
inline __m128i Chroma(__m128i s) {
    const __m128i bias = _mm_and_si128(_mm_srai_epi16(s, 15), _mm_set1_epi16(127));
    return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(s, bias), 7), _mm_set1_epi16(128));
}

}  // namespace

std::int32_t ConvertRowSse41Steps(const std::uint8_t* src, std::int32_t bpp, std::int32_t width, std::uint8_t* y,
                                  std::uint8_t* cb, std::uint8_t* cr) {
    std::int32_t x = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* p = src + static_cast<std::ptrdiff_t>(x) * bpp;
        __m128i b8, g8, r8;
        Gather(p, bpp, b8, g8, r8);
        const __m128i rl = _mm_unpacklo_epi8(r8, zero), rh = _mm_unpackhi_epi8(r8, zero);
        const __m128i gl = _mm_unpacklo_epi8(g8, zero), gh = _mm_unpackhi_epi8(g8, zero);
        const __m128i bl = _mm_unpacklo_epi8(b8, zero), bh = _mm_unpackhi_epi8(b8, zero);
        int halfLo = 0, halfHi = 0;
        const __m128i ylo = Luma8(rl, gl, bl, halfLo);
        const __m128i yhi = Luma8(rh, gh, bh, halfHi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(ylo, yhi));
        if ((halfLo | halfHi) != 0) {
            const std::uint32_t marks = static_cast<std::uint32_t>(halfLo) | (static_cast<std::uint32_t>(halfHi) << 16);
            for (int i = 0; i < 16; ++i)
                if (marks & (1u << (2 * i))) {
                    const std::uint8_t* q = p + i * bpp;
                    y[x + i] = static_cast<std::uint8_t>(RgbToY(q[2], q[1], q[0]));
                }
        }
        if (cb != nullptr) {
            const __m128i ar = PairAverage(rl, rh), ag = PairAverage(gl, gh), ab = PairAverage(bl, bh);
            const __m128i sb = _mm_sub_epi16(_mm_mullo_epi16(ab, _mm_set1_epi16(63)),
                                             _mm_add_epi16(_mm_mullo_epi16(ar, _mm_set1_epi16(21)),
                                                           _mm_mullo_epi16(ag, _mm_set1_epi16(42))));
            const __m128i sr = _mm_sub_epi16(_mm_mullo_epi16(ar, _mm_set1_epi16(63)),
                                             _mm_add_epi16(_mm_mullo_epi16(ag, _mm_set1_epi16(53)),
                                                           _mm_mullo_epi16(ab, _mm_set1_epi16(10))));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), _mm_packus_epi16(Chroma(sb), zero));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_packus_epi16(Chroma(sr), zero));
        }
    }
    return x;
}

void ConvertRowSse41(const std::uint8_t* src, std::int32_t bpp, std::int32_t width, std::uint8_t* y,
                     std::uint8_t* cb, std::uint8_t* cr, const TRowsAbove*) {
    ConvertRowFrom(ConvertRowSse41Steps(src, bpp, width, y, cb, cr), src, bpp, width, y, cb, cr);
}

}  // namespace Fast
