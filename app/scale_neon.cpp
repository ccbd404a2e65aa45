// The NEON tier of the scaler: 16 bytes of a row, or two output pixels, at a
// time in 16-bit lanes, which hold every sum (see scale.h).
#include <arm_neon.h>

#include "scale.h"

// Both passes run over whole vectors, then hand the index they stopped at to ScaleRowsFrom or
// ScaleColumnsFrom, which finish the rest in plain code. The vertical pass multiplies each row by
// a single weight, so it needs no table of weight vectors and takes any count. The horizontal pass
// needs a weight per byte, which the fourfold copies supply.
void ScaleRowsNeon(const std::uint8_t* const* rows, const std::uint16_t* weights, std::int32_t count,
                   std::int32_t bytes, std::uint8_t* dst) {
    std::int32_t b = 0;
    for (; b + 16 <= bytes; b += 16) {
        // Starting from 128 builds the rounding in; the largest sum is 255 x 256 + 128 = 65408,
        // which still fits the lane.
        uint16x8_t lo = vdupq_n_u16(128), hi = vdupq_n_u16(128);
        for (std::int32_t k = 0; k < count; ++k) {
            const uint8x16_t v = vld1q_u8(rows[k] + b);
            lo = vmlaq_n_u16(lo, vmovl_u8(vget_low_u8(v)), weights[k]);
            hi = vmlaq_n_u16(hi, vmovl_u8(vget_high_u8(v)), weights[k]);
        }
        vst1q_u8(dst + b, vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8)));
    }
    ScaleRowsFrom(b, rows, weights, count, bytes, dst);
}

void ScaleColumnsNeon(const std::uint8_t* src, const std::int32_t* start, const std::uint16_t* weights,
                      std::int32_t taps, std::int32_t width, std::uint8_t* dst) {
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(taps) * 4;
    std::int32_t x = 0;
    for (; x + 2 <= width; x += 2) {
        uint16x8_t acc[2];
        for (std::int32_t i = 0; i < 2; ++i) {
            const std::uint8_t* s = src + start[x + i] * 4;
            const std::uint16_t* w = weights + (x + i) * step;
            uint16x8_t a = vdupq_n_u16(0);
            // Each load takes four pixels, so taps must be a multiple of 4 or the last one would
            // read beyond the pixels src promises.
            for (std::int32_t k = 0; k < taps; k += 4) {
                const uint8x16_t v = vld1q_u8(s + k * 4);
                a = vmlaq_u16(a, vmovl_u8(vget_low_u8(v)), vld1q_u16(w + k * 4));
                a = vmlaq_u16(a, vmovl_u8(vget_high_u8(v)), vld1q_u16(w + k * 4 + 8));
            }
            acc[i] = a;
        }
        // Each pixel's two halves added, both pixels in one register.
        const uint16x8_t sum = vaddq_u16(vcombine_u16(vget_low_u16(acc[0]), vget_low_u16(acc[1])),
                                         vcombine_u16(vget_high_u16(acc[0]), vget_high_u16(acc[1])));
        // Rounding waits until the halves are joined, so it happens once per pixel.
        vst1_u8(dst + x * 4, vshrn_n_u16(vaddq_u16(sum, vdupq_n_u16(128)), 8));
    }
    ScaleColumnsFrom(x, src, start, weights, taps, width, dst);
}
