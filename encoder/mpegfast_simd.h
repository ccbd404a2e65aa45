// The transform and quantisation of two blocks in SIMD, included by one file
// per instruction set and compiled with that set's flags. With AVX2 the two
// blocks travel side by side in the two 128-bit halves of each register;
// otherwise they go one after the other. Everything here has internal
// linkage, so that no copy built for a wider set is shared with a narrower one.
//
// All the arithmetic of the plain transform fits 16 bits for sums and
// differences (pass inputs stay below 722, sums of eight below 5800) and 32
// bits for the products, which madd forms exactly as a*c1 + b*c2.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "mpegfast_quant.h"

namespace {

#if defined(__AVX2__)
using V = __m256i;
#define V_ADD16 _mm256_add_epi16
#define V_SUB16 _mm256_sub_epi16
#define V_ADD32 _mm256_add_epi32
#define V_AND _mm256_and_si256
#define V_XOR _mm256_xor_si256
#define V_SRAI16 _mm256_srai_epi16
#define V_SRAI32 _mm256_srai_epi32
#define V_SLLI16 _mm256_slli_epi16
#define V_MADD _mm256_madd_epi16
#define V_PACKS32 _mm256_packs_epi32
#define V_PACKS16 _mm256_packs_epi16
#define V_UNPACKLO16 _mm256_unpacklo_epi16
#define V_UNPACKHI16 _mm256_unpackhi_epi16
#define V_UNPACKLO32 _mm256_unpacklo_epi32
#define V_UNPACKHI32 _mm256_unpackhi_epi32
#define V_UNPACKLO64 _mm256_unpacklo_epi64
#define V_UNPACKHI64 _mm256_unpackhi_epi64
#define V_SET1_32 _mm256_set1_epi32
#define V_SET1_16 _mm256_set1_epi16
#define V_ZERO _mm256_setzero_si256
#define V_MIN16 _mm256_min_epi16
#define V_ABS16 _mm256_abs_epi16
#define V_CMPEQ8 _mm256_cmpeq_epi8
#define V_MOVEMASK8 _mm256_movemask_epi8
#define V_LOAD(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
#define V_MULHI16U _mm256_mulhi_epu16
#define V_MULLO16 _mm256_mullo_epi16
#define V_CMPGT16 _mm256_cmpgt_epi16
constexpr int Lanes = 16;
#else
using V = __m128i;
#define V_ADD16 _mm_add_epi16
#define V_SUB16 _mm_sub_epi16
#define V_ADD32 _mm_add_epi32
#define V_AND _mm_and_si128
#define V_XOR _mm_xor_si128
#define V_SRAI16 _mm_srai_epi16
#define V_SRAI32 _mm_srai_epi32
#define V_SLLI16 _mm_slli_epi16
#define V_MADD _mm_madd_epi16
#define V_PACKS32 _mm_packs_epi32
#define V_PACKS16 _mm_packs_epi16
#define V_UNPACKLO16 _mm_unpacklo_epi16
#define V_UNPACKHI16 _mm_unpackhi_epi16
#define V_UNPACKLO32 _mm_unpacklo_epi32
#define V_UNPACKHI32 _mm_unpackhi_epi32
#define V_UNPACKLO64 _mm_unpacklo_epi64
#define V_UNPACKHI64 _mm_unpackhi_epi64
#define V_SET1_32 _mm_set1_epi32
#define V_SET1_16 _mm_set1_epi16
#define V_ZERO _mm_setzero_si128
#define V_MIN16 _mm_min_epi16
#if defined(__SSSE3__)
#define V_ABS16 _mm_abs_epi16
#else
inline __m128i Abs16Sse2(__m128i a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
#define V_ABS16 Abs16Sse2
#endif
#define V_CMPEQ8 _mm_cmpeq_epi8
#define V_MOVEMASK8 _mm_movemask_epi8
#define V_LOAD(p) _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
#define V_MULHI16U _mm_mulhi_epu16
#define V_MULLO16 _mm_mullo_epi16
#define V_CMPGT16 _mm_cmpgt_epi16
constexpr int Lanes = 8;
#endif

// Pairs of 16-bit constants for madd: c1 for the first operand, c2 for the second.
inline V Pair(int c1, int c2) {
    return V_SET1_32(static_cast<int>((static_cast<std::uint32_t>(c2) << 16) | (static_cast<std::uint32_t>(c1) & 0xFFFF)));
}

// x / 2^shift with the quotient truncated toward zero.
template <int Shift>
inline V DivTrunc32(V x) {
#if defined(__AVX2__)
    return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(x), Shift), x);
#elif defined(__SSSE3__)
    return _mm_sign_epi32(_mm_srli_epi32(_mm_abs_epi32(x), Shift), x);
#else
    const V bias = V_AND(V_SRAI32(x, 31), V_SET1_32((1 << Shift) - 1));
    return V_SRAI32(V_ADD32(x, bias), Shift);
#endif
}

// a and b interleaved, for products of the pair with madd.
struct TPair {
    V Lo, Hi;
    TPair(V a, V b) : Lo(V_UNPACKLO16(a, b)), Hi(V_UNPACKHI16(a, b)) {}
};

// (a c1 + b c2) / 2^shift, truncated, back in 16 bits.
template <int Shift>
inline V MulAdd(const TPair& p, V c) {
    return V_PACKS32(DivTrunc32<Shift>(V_MADD(p.Lo, c)), DivTrunc32<Shift>(V_MADD(p.Hi, c)));
}

// Transposes the 8 x 8 16-bit matrix in each 128-bit half.
inline void Transpose(V m[8]) {
    const V t0 = V_UNPACKLO16(m[0], m[1]), t1 = V_UNPACKHI16(m[0], m[1]);
    const V t2 = V_UNPACKLO16(m[2], m[3]), t3 = V_UNPACKHI16(m[2], m[3]);
    const V t4 = V_UNPACKLO16(m[4], m[5]), t5 = V_UNPACKHI16(m[4], m[5]);
    const V t6 = V_UNPACKLO16(m[6], m[7]), t7 = V_UNPACKHI16(m[6], m[7]);
    const V u0 = V_UNPACKLO32(t0, t2), u1 = V_UNPACKHI32(t0, t2);
    const V u2 = V_UNPACKLO32(t1, t3), u3 = V_UNPACKHI32(t1, t3);
    const V u4 = V_UNPACKLO32(t4, t6), u5 = V_UNPACKHI32(t4, t6);
    const V u6 = V_UNPACKLO32(t5, t7), u7 = V_UNPACKHI32(t5, t7);
    m[0] = V_UNPACKLO64(u0, u4);
    m[1] = V_UNPACKHI64(u0, u4);
    m[2] = V_UNPACKLO64(u1, u5);
    m[3] = V_UNPACKHI64(u1, u5);
    m[4] = V_UNPACKLO64(u2, u6);
    m[5] = V_UNPACKHI64(u2, u6);
    m[6] = V_UNPACKLO64(u3, u7);
    m[7] = V_UNPACKHI64(u3, u7);
}

// The 8-point transform lane by lane: x[n] holds input n of every lane, and
// output k goes to x[k].
inline void Dct8Lanes(V x[8]) {
    // 4096 sin and cos of n pi / 16.
    constexpr int S1 = 799, S2 = 1567, S3 = 2276, S4 = 2896, S5 = 3406, S7 = 4017;
    constexpr int C1 = 4017, C2 = 3784, C3 = 3406, C4 = 2896, C5 = 2276, C7 = 799;
    const V a07 = V_ADD16(x[0], x[7]), a16 = V_ADD16(x[1], x[6]);
    const V a25 = V_ADD16(x[2], x[5]), a34 = V_ADD16(x[3], x[4]);
    const V d07 = V_SUB16(x[0], x[7]), d16 = V_SUB16(x[1], x[6]);
    const V d25 = V_SUB16(x[2], x[5]), d34 = V_SUB16(x[3], x[4]);
    const V b0 = V_ADD16(a07, a34), b1 = V_ADD16(a16, a25);
    const V b2 = V_SUB16(a16, a25), b3 = V_SUB16(a07, a34);
    // (d16 + d25) S4 and (d16 - d25) C4 from one interleaving (S4 = C4).
    const TPair d(d16, d25);
    const V t1 = MulAdd<12>(d, Pair(S4, S4));
    const V t2 = MulAdd<12>(d, Pair(C4, -C4));
    const V g1 = V_ADD16(d34, t2), g2 = V_SUB16(d34, t2);
    const V g3 = V_SUB16(d07, t1), g4 = V_ADD16(d07, t1);
    const TPair b01(b0, b1), b32(b3, b2), g41(g4, g1), g32(g3, g2);
    x[0] = MulAdd<13>(b01, Pair(S4, S4));
    x[4] = MulAdd<13>(b01, Pair(C4, -C4));
    x[2] = MulAdd<13>(b32, Pair(C2, S2));
    x[6] = MulAdd<13>(b32, Pair(S2, -C2));
    x[1] = MulAdd<13>(g41, Pair(C1, S1));
    x[7] = MulAdd<13>(g41, Pair(C7, -S7));
    x[5] = MulAdd<13>(g32, Pair(C5, S5));
    x[3] = MulAdd<13>(g32, Pair(C3, -S3));
}

// Level of each coefficient: the nearest integer to 8c / D, halves away from
// zero, at most 255 in magnitude, as n / D rounded down with n = 8|c| + D/2
// (below 2^15; D from 16 to 2573, or 64). With R = 65536 / D rounded down,
// n R / 65536 lies below n / D by less than n / 65536 < 1/2, so it rounds
// down to the quotient or to one below it; the remainder tells which.
inline V Quantize(V c, const TQuantRows<Lanes>& t, int v) {
    const V sign = V_SRAI16(c, 15);
    const V n = V_ADD16(V_SLLI16(V_ABS16(c), 3), V_LOAD(t.Half[v]));
    V q = V_MULHI16U(n, V_LOAD(t.Rcp[v]));
    const V rem = V_SUB16(n, V_MULLO16(q, V_LOAD(t.Div[v])));
    q = V_SUB16(q, V_CMPGT16(rem, V_LOAD(t.DivMinus1[v])));
    q = V_MIN16(q, V_SET1_16(255));
    return V_SUB16(V_XOR(q, sign), sign);
}

// Loads row r of both blocks as 16-bit samples.
inline V LoadRow(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, int r) {
    const __m128i ra = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + r * stride));
#if defined(__AVX2__)
    const __m128i rb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + r * stride));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(ra, rb));
#else
    (void)b;
    return _mm_unpacklo_epi8(ra, _mm_setzero_si128());
#endif
}

// Levels of the block(s) in m, stored by rows; returns the non-zero masks.
inline void Finish(V m[8], std::int16_t* outA, std::int16_t* outB, std::uint64_t& nzA, std::uint64_t& nzB) {
    std::uint64_t za = 0, zb = 0;
    const V zero = V_ZERO();
    for (int v = 0; v < 8; v += 2) {
        // Saturating to bytes keeps every non-zero level non-zero.
        const std::uint32_t z = static_cast<std::uint32_t>(V_MOVEMASK8(V_CMPEQ8(V_PACKS16(m[v], m[v + 1]), zero)));
#if defined(__AVX2__)
        za |= static_cast<std::uint64_t>(z & 0xFFFF) << (8 * v);
        zb |= static_cast<std::uint64_t>(z >> 16) << (8 * v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outA + 8 * v), _mm256_castsi256_si128(m[v]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outA + 8 * v + 8), _mm256_castsi256_si128(m[v + 1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outB + 8 * v), _mm256_extracti128_si256(m[v], 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outB + 8 * v + 8), _mm256_extracti128_si256(m[v + 1], 1));
#else
        (void)outB;
        za |= static_cast<std::uint64_t>(z & 0xFFFF) << (8 * v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outA + 8 * v), m[v]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outA + 8 * v + 8), m[v + 1]);
#endif
    }
    nzA = ~za;
    nzB = ~zb;
}

inline void DctQuantPass(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, const TQuantRows<Lanes>& t,
                         std::int16_t* outA, std::int16_t* outB, std::uint64_t& nzA, std::uint64_t& nzB) {
    V m[8];
    for (int r = 0; r < 8; ++r) m[r] = LoadRow(a, b, stride, r);
    // Rows: after the transpose m[n] holds sample n of every row, and the
    // transform leaves frequency u of every row in m[u].
    Transpose(m);
    Dct8Lanes(m);
    // Columns: transposed again, m[n] holds entry n of every frequency row,
    // and the transform leaves the block's rows in m[0] to m[7].
    Transpose(m);
    Dct8Lanes(m);
    for (int v = 0; v < 8; ++v) m[v] = Quantize(m[v], t, v);
    Finish(m, outA, outB, nzA, nzB);
}

// Both blocks, whatever the register width: the whole of each tier's entry.
inline void DctQuant2Simd(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                          std::int16_t* outA, std::int16_t* outB, std::uint64_t nz[2]) {
    const TQuantRows<Lanes>& t = QuantRowsOf<Lanes>(quantizer);
#if defined(__AVX2__)
    DctQuantPass(a, b, stride, t, outA, outB, nz[0], nz[1]);
#else
    std::uint64_t unused;
    DctQuantPass(a, a, stride, t, outA, outA, nz[0], unused);
    DctQuantPass(b, b, stride, t, outB, outB, nz[1], unused);
#endif
}

}  // namespace
