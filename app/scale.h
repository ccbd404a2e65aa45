// Screens wider or taller than MPEG-1's 4095 pixels are recorded scaled down:
// the size rule, the area-averaging scaler that shrinks a grab to it, and the
// scaler's kernel table.
//
// The scaler is separable, vertical pass first. Each output pixel is the mean
// of the source area it covers: along an axis, output i covers source
// [i S / D, (i + 1) S / D), and each source pixel weighs by its overlap, in
// 1/256 steps that sum to exactly 256. A pass is then
//     out = (sum of weight x sample + 128) >> 8
// on every byte of a 4-byte pixel, with the vertical pass rounded to 8 bits
// before the horizontal one. Every sum stays below 65536, so each tier does it
// in 16-bit lanes and gives the plain entries' bytes exactly.
//
// Where each entry lives:
//   plain C++   scale.cpp        ScaleRowsPlain, ScaleColumnsPlain
//   SSE2        scale_sse2.cpp   ScaleRowsSse2, ScaleColumnsSse2
//   AVX2        scale_avx2.cpp   ScaleRowsAvx2, ScaleColumnsAvx2
//   NEON        scale_neon.cpp   ScaleRowsNeon, ScaleColumnsNeon
#pragma once

#include <cstdint>
#include <vector>

#include "backend.h"
#include "cputiers.h"
#include "graphics.h"

// Largest side MPEG-1 codes.
inline constexpr std::int32_t kMaxPictureSide = 4095;

struct TPictureSize {
    std::int32_t Width;
    std::int32_t Height;
    bool operator==(const TPictureSize&) const = default;
};

// The picture a screen of that size is recorded at: the screen itself when
// both sides are within 4095 (and for sizes the encoder refuses anyway), else
// the screen scaled by the one factor that brings its longer side to 4095,
// the other side rounded to the nearest pixel and at least 1.
TPictureSize RecordedSize(std::int32_t screenWidth, std::int32_t screenHeight);

// One axis of a scaling: for output i, the first source index Start[i] and
// Taps weights from Weights[i * Taps] on (zeros where fewer are needed). Start
// + Taps never passes the source's end when the source is at least Taps long.
struct TScaleAxis {
    std::int32_t Source = 0;
    std::int32_t Dest = 0;
    std::int32_t Taps = 0;
    std::vector<std::int32_t> Start;
    std::vector<std::uint16_t> Weights;
    std::vector<std::int32_t> Count;  // weights up to the last non-zero one, per output
};
// The axis from source to dest pixels (1 <= dest <= source); Taps rounded up
// to a multiple of tapsMultiple.
TScaleAxis MakeScaleAxis(std::int32_t source, std::int32_t dest, std::int32_t tapsMultiple);

// Both passes of one source size to one picture size, with the horizontal
// weights laid out as the column kernels read them: four copies of each, one
// per byte of the pixel.
struct TScalePlan {
    TScaleAxis Rows;
    TScaleAxis Columns;
    std::vector<std::uint16_t> ColumnWeights;  // Dest x Taps x 4
};
TScalePlan MakeScalePlan(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t width,
                         std::int32_t height);

// Vertical pass: dst[b] = (sum over k < count of weights[k] x rows[k][b] + 128)
// >> 8 for every byte b < bytes.
using TScaleRowsFn = void (*)(const std::uint8_t* const* rows, const std::uint16_t* weights, std::int32_t count,
                              std::int32_t bytes, std::uint8_t* dst);
// Horizontal pass over 4-byte pixels: output pixel x, byte c, is (sum over
// k < taps of weights[(x taps + k) 4 + c] x src[(start[x] + k) 4 + c] + 128)
// >> 8. taps is a multiple of 4; src holds start[x] + taps pixels.
using TScaleColumnsFn = void (*)(const std::uint8_t* src, const std::int32_t* start, const std::uint16_t* weights,
                                 std::int32_t taps, std::int32_t width, std::uint8_t* dst);

struct TScaleKernels {
    TScaleRowsFn Rows;
    TScaleColumnsFn Columns;
};

// Fills k as for a CPU that has every tier of Fast::Tiers() up to isa (each
// tier's entries over those below it, as the encoder's table is filled).
void InitScaleKernels(Fast::TIsa isa, TScaleKernels& k);
// The table of each tier, filled on first use, and never changed after; that
// of this CPU's best tier.
const TScaleKernels& ScaleKernelsOf(Fast::TIsa isa);
const TScaleKernels& ScaleKernels();

// Scales a 32-bit bitmap of the plan's source size into dst, which becomes a
// 32-bit bitmap of the plan's size.
void ScaleBitmap(const TBitmap& src, TBitmap& dst, const TScalePlan& plan,
                 const TScaleKernels& kernels = ScaleKernels());
// The same for the pixels of out (clipped to the picture) alone: dst is
// already a 32-bit bitmap of the plan's size, and its other pixels stay. src
// holds the source from srcAt on, at least the part that out reads.
void ScaleRegion(const TBitmap& src, vcl::TPoint srcAt, TBitmap& dst, const TScalePlan& plan,
                 const vcl::TRect& out, const TScaleKernels& kernels = ScaleKernels());
// The source pixels that the picture pixels of out read (out within the
// picture, not empty).
vcl::TRect SourceRect(const TScalePlan& plan, const vcl::TRect& out);
// Every picture pixel that reads a source pixel of r: the rectangle r
// covers, scaled and rounded outward, clipped to the picture.
vcl::TRect ScaledRect(const TScalePlan& plan, const vcl::TRect& r);

// The recording's picture of a screen beyond 4095 pixels, kept from tick to
// tick and scaled again only where the screen may have changed.
class TScaledScreen {
public:
    // Forgets the picture: the next Update scales the whole screen.
    void Reset() { FFresh = true; }
    // Brings the picture (of size) up to date with a screen, without the
    // cursor, that may differ from the last one only inside changed (all:
    // anywhere), and draws the cursor in at its size on the screen before
    // the place under it is shrunk. changed holds where the cursor was and is.
    void Update(const TBitmap& screen, const std::vector<vcl::TRect>& changed, bool all, TPictureSize size,
                vcl::TPoint cursorAt, const vcl::TCursorImage& cursor);
    const TBitmap* Picture() const { return &FPicture; }
    // Where the picture may differ from the one before the last Update.
    const std::vector<vcl::TRect>& Changed() const { return FChanged; }

private:
    TScalePlan FPlan;
    TBitmap FPicture;
    std::vector<vcl::TRect> FChanged;
    bool FFresh = true;
};

// ---------------------------------------------------------------------------
// The entries

void ScaleRowsPlain(const std::uint8_t* const* rows, const std::uint16_t* weights, std::int32_t count,
                    std::int32_t bytes, std::uint8_t* dst);
void ScaleColumnsPlain(const std::uint8_t* src, const std::int32_t* start, const std::uint16_t* weights,
                       std::int32_t taps, std::int32_t width, std::uint8_t* dst);
// The plain vertical pass from byte from on: the SIMD rows end with it.
void ScaleRowsFrom(std::int32_t from, const std::uint8_t* const* rows, const std::uint16_t* weights,
                   std::int32_t count, std::int32_t bytes, std::uint8_t* dst);
// The plain horizontal pass from output pixel from on.
void ScaleColumnsFrom(std::int32_t from, const std::uint8_t* src, const std::int32_t* start,
                      const std::uint16_t* weights, std::int32_t taps, std::int32_t width, std::uint8_t* dst);

void ScaleRowsSse2(const std::uint8_t* const* rows, const std::uint16_t* weights, std::int32_t count,
                   std::int32_t bytes, std::uint8_t* dst);
void ScaleColumnsSse2(const std::uint8_t* src, const std::int32_t* start, const std::uint16_t* weights,
                      std::int32_t taps, std::int32_t width, std::uint8_t* dst);
void ScaleRowsAvx2(const std::uint8_t* const* rows, const std::uint16_t* weights, std::int32_t count,
                   std::int32_t bytes, std::uint8_t* dst);
void ScaleColumnsAvx2(const std::uint8_t* src, const std::int32_t* start, const std::uint16_t* weights,
                      std::int32_t taps, std::int32_t width, std::uint8_t* dst);
void ScaleRowsNeon(const std::uint8_t* const* rows, const std::uint16_t* weights, std::int32_t count,
                   std::int32_t bytes, std::uint8_t* dst);
void ScaleColumnsNeon(const std::uint8_t* src, const std::int32_t* start, const std::uint16_t* weights,
                      std::int32_t taps, std::int32_t width, std::uint8_t* dst);
