// The NEON tier (aarch64, where NEON is always there): the transform and
// quantisation, one block after the other, with the arithmetic of the x86
// forms (mpegfast_simd.h says why it is exact) on 128-bit registers.
#include <arm_neon.h>

#include "mpegfast_kernels.h"
#include "mpegfast_quant.h"

namespace Fast {

namespace {

// (a c1 + b c2) / 2^shift, truncated toward zero, back in 16 bits.
template <int Shift>
inline int32x4_t DivTrunc(int32x4_t x) {
    // An arithmetic shift alone rounds down, so negative values first gain 2^Shift - 1. With Shift
    // 12, -4097 would shift to -2; biased to -2 it shifts to -1, while positive values get a bias
    // of 0.
    const int32x4_t bias = vandq_s32(vshrq_n_s32(x, 31), vdupq_n_s32((1 << Shift) - 1));
    return vshrq_n_s32(vaddq_s32(x, bias), Shift);
}

// The shift carries the scale: 12 removes the factor 4096 of the constants, 13 also halves the
// result. A row of eight samples of 100 gives 800 * 2896 / 8192, cut to 282.
template <int Shift>
inline int16x8_t MulAdd(int16x8_t a, int16x8_t b, std::int16_t c1, std::int16_t c2) {
    const int32x4_t lo = vmlal_n_s16(vmull_n_s16(vget_low_s16(a), c1), vget_low_s16(b), c2);
    const int32x4_t hi = vmlal_high_n_s16(vmull_high_n_s16(a, c1), b, c2);
    return vcombine_s16(vqmovn_s32(DivTrunc<Shift>(lo)), vqmovn_s32(DivTrunc<Shift>(hi)));
}

// Joins the low 64 bits of both registers, the last step of Transpose; HighHalves does the same
// with the upper 64 bits.
inline int16x8_t Halves(int32x4_t lo, int32x4_t hi) {
    return vcombine_s16(vget_low_s16(vreinterpretq_s16_s32(lo)), vget_low_s16(vreinterpretq_s16_s32(hi)));
}

inline int16x8_t HighHalves(int32x4_t lo, int32x4_t hi) {
    return vcombine_s16(vget_high_s16(vreinterpretq_s16_s32(lo)), vget_high_s16(vreinterpretq_s16_s32(hi)));
}

// Transposes the 8 x 8 16-bit matrix.
inline void Transpose(int16x8_t m[8]) {
    // Each vtrnq pairs neighbouring rows: val[0] takes their even columns, val[1] the odd ones.
    // All of m is read here, before the first write, so working in place loses nothing.
    const int16x8x2_t t01 = vtrnq_s16(m[0], m[1]), t23 = vtrnq_s16(m[2], m[3]);
    const int16x8x2_t t45 = vtrnq_s16(m[4], m[5]), t67 = vtrnq_s16(m[6], m[7]);
    // Even columns of rows 0-3 and 4-7, then the odd ones.
    const int32x4x2_t e03 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[0]), vreinterpretq_s32_s16(t23.val[0]));
    const int32x4x2_t o03 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[1]), vreinterpretq_s32_s16(t23.val[1]));
    const int32x4x2_t e47 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[0]), vreinterpretq_s32_s16(t67.val[0]));
    const int32x4x2_t o47 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[1]), vreinterpretq_s32_s16(t67.val[1]));
    // e03.val[0] holds column 0 of rows 0-3 in its low half and column 4 in its high half,
    // e47.val[0] the same for rows 4-7. val[1] holds columns 2 and 6, which is why the targets are
    // not in order.
    m[0] = Halves(e03.val[0], e47.val[0]);
    m[4] = HighHalves(e03.val[0], e47.val[0]);
    m[2] = Halves(e03.val[1], e47.val[1]);
    m[6] = HighHalves(e03.val[1], e47.val[1]);
    m[1] = Halves(o03.val[0], o47.val[0]);
    m[5] = HighHalves(o03.val[0], o47.val[0]);
    m[3] = Halves(o03.val[1], o47.val[1]);
    m[7] = HighHalves(o03.val[1], o47.val[1]);
}

// The 8-point transform lane by lane, as Dct8Lanes of mpegfast_simd.h.
inline void Dct8Lanes(int16x8_t x[8]) {
    constexpr std::int16_t S1 = 799, S2 = 1567, S3 = 2276, S4 = 2896, S5 = 3406, S7 = 4017;
    constexpr std::int16_t C1 = 4017, C2 = 3784, C3 = 3406, C4 = 2896, C5 = 2276, C7 = 799;
    const int16x8_t a07 = vaddq_s16(x[0], x[7]), a16 = vaddq_s16(x[1], x[6]);
    const int16x8_t a25 = vaddq_s16(x[2], x[5]), a34 = vaddq_s16(x[3], x[4]);
    const int16x8_t d07 = vsubq_s16(x[0], x[7]), d16 = vsubq_s16(x[1], x[6]);
    const int16x8_t d25 = vsubq_s16(x[2], x[5]), d34 = vsubq_s16(x[3], x[4]);
    const int16x8_t b0 = vaddq_s16(a07, a34), b1 = vaddq_s16(a16, a25);
    const int16x8_t b2 = vsubq_s16(a16, a25), b3 = vsubq_s16(a07, a34);
    const int16x8_t t1 = MulAdd<12>(d16, d25, S4, S4);
    const int16x8_t t2 = MulAdd<12>(d16, d25, C4, -C4);
    const int16x8_t g1 = vaddq_s16(d34, t2), g2 = vsubq_s16(d34, t2);
    const int16x8_t g3 = vsubq_s16(d07, t1), g4 = vaddq_s16(d07, t1);
    // From here x is overwritten, so every sum and difference of the inputs has to be formed
    // above.
    x[0] = MulAdd<13>(b0, b1, S4, S4);
    x[4] = MulAdd<13>(b0, b1, C4, -C4);
    x[2] = MulAdd<13>(b3, b2, C2, S2);
    x[6] = MulAdd<13>(b3, b2, S2, -C2);
    x[1] = MulAdd<13>(g4, g1, C1, S1);
    x[7] = MulAdd<13>(g4, g1, C7, -S7);
    x[5] = MulAdd<13>(g3, g2, C5, S5);
    x[3] = MulAdd<13>(g3, g2, C3, -S3);
}

// The level of each coefficient, as Quantize of mpegfast_simd.h.
inline int16x8_t Quantize(int16x8_t c, const TQuantRows<8>& t, int v) {
    const int16x8_t sign = vshrq_n_s16(c, 15);
    const uint16x8_t n = vreinterpretq_u16_s16(vaddq_s16(vshlq_n_s16(vabsq_s16(c), 3), vld1q_s16(t.Half[v])));
    const uint16x8_t rcp = vld1q_u16(t.Rcp[v]);
    // Keeps the high 16 bits of each unsigned product, by widening to 32 bits and narrowing with a
    // shift of 16.
    const uint16x8_t qu = vcombine_u16(vshrn_n_u32(vmull_u16(vget_low_u16(n), vget_low_u16(rcp)), 16),
                                       vshrn_n_u32(vmull_high_u16(n, rcp), 16));
    int16x8_t q = vreinterpretq_s16_u16(qu);
    const int16x8_t rem = vsubq_s16(vreinterpretq_s16_u16(n), vmulq_s16(q, vld1q_s16(t.Div[v])));
    // The comparison gives -1 where the quotient is one short, so subtracting it adds one. For c =
    // -6 and a divisor of 19, n is 57 and the estimate 57 * 3449 / 65536 is 2; the remainder 19
    // exceeds 18, which makes it 3.
    q = vsubq_s16(q, vreinterpretq_s16_u16(vcgtq_s16(rem, vld1q_s16(t.DivMinus1[v]))));
    // Capped while still a magnitude, so that one minimum bounds both signs.
    q = vminq_s16(q, vdupq_n_s16(255));
    // With sign -1 this inverts and adds one, which negates; with 0 it changes nothing.
    return vsubq_s16(veorq_s16(q, sign), sign);
}

void DctQuantBlock(const std::uint8_t* src, std::int32_t stride, const TQuantRows<8>& t, std::int16_t* out,
                   std::uint64_t& nonZero) {
    int16x8_t m[8];
    for (int r = 0; r < 8; ++r) m[r] = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(src + r * stride)));
    Transpose(m);
    Dct8Lanes(m);
    // Dct8Lanes works across registers, so each pass needs its own transpose. The second pass
    // leaves the rows in place for Quantize.
    Transpose(m);
    Dct8Lanes(m);
    static const std::uint8_t Bit[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x8_t bits = vld1_u8(Bit);
    std::uint64_t nz = 0;
    for (int v = 0; v < 8; ++v) {
        const int16x8_t level = Quantize(m[v], t, v);
        vst1q_s16(out + 8 * v, level);
        const uint8x8_t set = vmovn_u16(vtstq_s16(level, level));
        // The bits are distinct, so their sum is their union and fits a byte: levels in columns 0
        // and 3 give 9. Coefficient u of row v thus ends up at bit 8v + u.
        nz |= static_cast<std::uint64_t>(vaddv_u8(vand_u8(set, bits))) << (8 * v);
    }
    nonZero = nz;
}

}  // namespace

// The quantizer must be from 1 to 31, the scales for which QuantRowsOf fills a table.
void DctQuant2Neon(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                   std::int16_t* levelsA, std::int16_t* levelsB, std::uint64_t nonZero[2]) {
    const TQuantRows<8>& t = QuantRowsOf<8>(quantizer);
    DctQuantBlock(a, stride, t, levelsA, nonZero[0]);
    DctQuantBlock(b, stride, t, levelsB, nonZero[1]);
}

}  // namespace Fast
