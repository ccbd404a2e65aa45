// The AVX2 tier: the transform and quantisation of both blocks at once, and
// the colour conversion 32 pixels at a time.
#include "mpegfast_gather.h"
#include "mpegfast_kernels.h"
#include "mpegfast_simd.h"

namespace Fast {

// No search for flat blocks is made here; DctQuant2 has already answered pairs that are both flat
// before it calls through the table.
void DctQuant2Avx2(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                   std::int16_t* levelsA, std::int16_t* levelsB, std::uint64_t nonZero[2]) {
    DctQuant2Simd(a, b, stride, quantizer, levelsA, levelsB, nonZero);
}

}  // namespace Fast

// ---------------------------------------------------------------------------
// Colour conversion, 32 pixels at a time: the arithmetic of the 16-pixel form
// on 256-bit registers (see mpegfast_sse41.cpp for why it is exact).

namespace Fast {

namespace {

// Luminance of 16 pixels in natural order; two bits of half per exact half.
inline __m256i Luma16(__m256i r, __m256i g, __m256i b, std::uint32_t& half) {
    // Each madd multiplies 16-bit neighbours and adds them, so r and g interleaved give 330 r +
    // 649 g in one step.
    const __m256i wrg = _mm256_set1_epi32((649 << 16) | 330);
    // Pairing b with a constant 1 adds 640, half the divisor, in the same step as 121 b, so the
    // division below rounds to nearest.
    const __m256i wb = _mm256_set1_epi32((640 << 16) | 121);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i tlo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), wrg),
                                         _mm256_madd_epi16(_mm256_unpacklo_epi16(b, one), wb));
    const __m256i thi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), wrg),
                                         _mm256_madd_epi16(_mm256_unpackhi_epi16(b, one), wb));
    // Dividing by 1280 is split into a shift by 8 and a division by 5. The sum is at most 281140,
    // so x is at most 1098 and fits 16 bits. Unpack and pack both work within 128-bit lanes, so
    // the pixels come back in natural order.
    const __m256i x = _mm256_packs_epi32(_mm256_srli_epi32(tlo, 8), _mm256_srli_epi32(thi, 8));
    // 13108 / 65536 is just above 1/5, and for x up to 1098 the excess is too small to change the
    // whole part. White has x = 1098, giving q = 219 and luminance 235.
    const __m256i q = _mm256_mulhi_epu16(x, _mm256_set1_epi16(13108));
    const __m256i m255 = _mm256_set1_epi32(255);
    const __m256i low = _mm256_packs_epi32(_mm256_and_si256(tlo, m255), _mm256_and_si256(thi, m255));
    // Zero only if both the low 8 bits and the remainder by 5 are zero, that is, if the sum with
    // its 640 divides by 1280. Those are the exact halves, which q has rounded up: r = 64, g = b =
    // 0 gives 21760 = 17 * 1280 and so 33, where RgbToY may decide on 32.
    const __m256i rem = _mm256_or_si256(low, _mm256_sub_epi16(x, _mm256_mullo_epi16(q, _mm256_set1_epi16(5))));
    half = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(rem, _mm256_setzero_si256())));
    return _mm256_add_epi16(q, _mm256_set1_epi16(16));
}

// Averages of the pairs of 32 pixels given as two registers of 16.
inline __m256i PairAverage(__m256i a, __m256i b) {
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i s = _mm256_packs_epi32(_mm256_madd_epi16(a, one), _mm256_madd_epi16(b, one));
    // The pack leaves the quarters in the order a low, b low, a high, b high; 0xD8 swaps the
    // middle two back. The shift rounds down as ConvertRowFrom does.
    return _mm256_srli_epi16(_mm256_permute4x64_epi64(s, 0xD8), 1);
}

inline __m128i Chroma(__m256i s) {
    // An arithmetic shift rounds down while the plain division truncates toward zero, so negative
    // values get 127 added first. For -1 this gives 126 >> 7 = 0 instead of -1.
    const __m256i bias = _mm256_and_si256(_mm256_srai_epi16(s, 15), _mm256_set1_epi16(127));
    const __m256i c = _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(s, bias), 7), _mm256_set1_epi16(128));
    return _mm_packus_epi16(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
}

}  // namespace

// True when the n bytes (96 or 128) at a and b are the same.
static inline bool Same(const std::uint8_t* a, const std::uint8_t* b, int n) {
    // The first 32 bytes alone settle most pixels that differ (photographs).
    __m256i eq = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
    // The mask is -1 when all 32 bytes are equal.
    if (_mm256_movemask_epi8(eq) != -1) return false;
    for (int i = 32; i < n; i += 32)
        eq = _mm256_and_si256(eq, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i))));
    return _mm256_movemask_epi8(eq) == -1;
}

void ConvertRowAvx2(const std::uint8_t* src, std::int32_t bpp, std::int32_t width, std::uint8_t* y,
                    std::uint8_t* cb, std::uint8_t* cr, const TRowsAbove* above) {
    std::int32_t x = 0;
    // Samples are functions of the pixels alone, so 32 pixels equal to those
    // above (screens have many) take the samples made from those.
    const bool copyY = above != nullptr && above->Src1 != nullptr && above->Y1 != nullptr;
    // When no chrominance is wanted, nothing needs copying and the condition holds by itself.
    const bool copyC = cb == nullptr || (above != nullptr && above->Src2 != nullptr && above->Cb2 != nullptr &&
                                         above->Cr2 != nullptr);
    // Only whole groups of 32 are taken, so no load or store passes the end of the row.
    for (; x + 32 <= width; x += 32) {
        const std::uint8_t* p = src + static_cast<std::ptrdiff_t>(x) * bpp;
        // Copying is all or nothing: luminance comes from the row Src1 and chrominance from Src2,
        // so the pixels must equal both rows. Y1 must already hold the samples of Src1, and Cb2
        // and Cr2 those of Src2.
        if (copyY && copyC && Same(p, above->Src1 + static_cast<std::ptrdiff_t>(x) * bpp, 32 * bpp) &&
            (cb == nullptr || Same(p, above->Src2 + static_cast<std::ptrdiff_t>(x) * bpp, 32 * bpp))) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above->Y1 + x)));
            if (cb != nullptr) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(above->Cb2 + x / 2)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(above->Cr2 + x / 2)));
            }
            continue;
        }
        __m256i r[2], g[2], b[2];
        for (int h = 0; h < 2; ++h) {
            __m128i b8, g8, r8;
            // Widening to 16 bits afterwards makes room for the weighted sums.
            Gather(p + 16 * h * bpp, bpp, b8, g8, r8);
            b[h] = _mm256_cvtepu8_epi16(b8);
            g[h] = _mm256_cvtepu8_epi16(g8);
            r[h] = _mm256_cvtepu8_epi16(r8);
        }
        std::uint32_t half0 = 0, half1 = 0;
        const __m256i y0 = Luma16(r[0], g[0], b[0], half0);
        const __m256i y1 = Luma16(r[1], g[1], b[1], half1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(y0, y1), 0xD8));
        // Exact halves are rare, so the scalar loop is skipped unless a bit is set.
        if ((half0 | half1) != 0) {
            for (int i = 0; i < 32; ++i)
                if (((i < 16 ? half0 : half1) >> (2 * (i & 15))) & 1) {
                    const std::uint8_t* q = p + i * bpp;
                    // Each pixel owns two mask bits, hence the doubled shift: pixel 20 is tested
                    // at bit 8 of half1. The lookup in RgbToY replaces the value rounded up above.
                    y[x + i] = static_cast<std::uint8_t>(RgbToY(q[2], q[1], q[0]));
                }
        }
        if (cb != nullptr) {
            const __m256i ar = PairAverage(r[0], r[1]), ag = PairAverage(g[0], g[1]), ab = PairAverage(b[0], b[1]);
            // Products and differences stay within 63 * 255 = 16065 either way, so signed 16-bit
            // lanes hold them.
            const __m256i sb = _mm256_sub_epi16(_mm256_mullo_epi16(ab, _mm256_set1_epi16(63)),
                                                _mm256_add_epi16(_mm256_mullo_epi16(ar, _mm256_set1_epi16(21)),
                                                                 _mm256_mullo_epi16(ag, _mm256_set1_epi16(42))));
            const __m256i sr = _mm256_sub_epi16(_mm256_mullo_epi16(ar, _mm256_set1_epi16(63)),
                                                _mm256_add_epi16(_mm256_mullo_epi16(ag, _mm256_set1_epi16(53)),
                                                                 _mm256_mullo_epi16(ab, _mm256_set1_epi16(10))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), Chroma(sb));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2), Chroma(sr));
        }
    }
    // The 16-pixel steps take what is left of a 32-pixel one.
    x += ConvertRowSse41Steps(src + static_cast<std::ptrdiff_t>(x) * bpp, bpp, width - x, y + x,
                              cb != nullptr ? cb + x / 2 : nullptr, cr != nullptr ? cr + x / 2 : nullptr);
    // Takes the row from its start, since x counts from there, and x is a multiple of 16, so pixel
    // pairs stay whole. A width of 120 is done as 96, then 16, then 8 pixels here.
    ConvertRowFrom(x, src, bpp, width, y, cb, cr);
}

}  // namespace Fast
