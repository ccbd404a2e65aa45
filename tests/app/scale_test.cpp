// Screens beyond 4095 pixels: the size rule, the scaler's weights against the
// areas they stand for, and every tier of its kernels against the plain ones,
// bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "damage.h"
#include "scale.h"
#include "screen.h"

namespace {

TEST(RecordedSize, TheLongerSideComesTo4095AndTheOtherIsRounded) {
    struct TCase {
        std::int32_t W, H;
        TPictureSize Want;
    };
    const TCase cases[] = {
        {4095, 4095, {4095, 4095}},  // the largest picture, coded as it is
        {1920, 1080, {1920, 1080}},
        {1, 1, {1, 1}},
        {4096, 2160, {4095, 2159}},  // 2159.47
        {5120, 1440, {4095, 1152}},  // 1151.72
        {5120, 2880, {4095, 2303}},  // 2303.44
        {7680, 2160, {4095, 1152}},  // 1151.72
        {8192, 8192, {4095, 4095}},
        {4096, 1, {4095, 1}},
        {1, 4096, {1, 4095}},
        {2160, 4096, {2159, 4095}},  // a monitor turned upright
        {100000, 2, {4095, 1}},      // never below one pixel
        {4200, 60, {4095, 59}},      // 58.5: halves go up
        {0, 8, {0, 8}},              // what Init refuses is left to it
        {8, 0, {8, 0}},
        {-1, 5000, {-1, 5000}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(RecordedSize(c.W, c.H), c.Want) << c.W << "x" << c.H;
    }
}

// The weights of an axis against the overlap of each source pixel with the
// area an output pixel covers, computed in floating point.
TEST(ScaleAxis, WeightsAreTheOverlapsInSteps256AndStayInTheSource) {
    for (auto [source, dest, multiple] : {std::array{5120, 4095, 4}, std::array{1440, 1152, 1}, std::array{2880, 2303, 1},
                                          std::array{7680, 4095, 4}, std::array{8192, 4095, 4}, std::array{4096, 4095, 1},
                                          std::array{20000, 4095, 4}, std::array{1, 1, 4}, std::array{1, 1, 1},
                                          std::array{3, 2, 4}}) {
        SCOPED_TRACE(std::to_string(source) + " -> " + std::to_string(dest));
        const TScaleAxis a = MakeScaleAxis(source, dest, multiple);
        EXPECT_EQ(a.Taps % multiple, 0);
        EXPECT_LE(a.Taps, (source + dest - 1) / dest + 1 + multiple);
        const double span = static_cast<double>(source) / dest;
        int bad = 0;
        for (std::int32_t i = 0; i < dest; ++i) {
            const std::int32_t start = a.Start[static_cast<std::size_t>(i)];
            const std::uint16_t* w = &a.Weights[static_cast<std::size_t>(i) * a.Taps];
            EXPECT_GE(start, 0);
            if (source >= a.Taps) {
                EXPECT_LE(start + a.Taps, source);
            }
            int sum = 0;
            for (std::int32_t k = 0; k < a.Taps; ++k) {
                sum += w[k];
                if (k >= a.Count[static_cast<std::size_t>(i)]) {
                    EXPECT_EQ(w[k], 0);
                }
                const double lo = std::max(i * span, static_cast<double>(start + k));
                const double hi = std::min((i + 1) * span, static_cast<double>(start + k + 1));
                const double want = std::max(hi - lo, 0.0) / span * 256.0;
                // The running rounding moves each weight by less than one step.
                if (std::abs(w[k] - want) >= 1.0 && bad++ < 5)
                    ADD_FAILURE() << "output " << i << " tap " << k << ": " << w[k] << " for " << want;
            }
            EXPECT_EQ(sum, 256) << "output " << i;
        }
    }
}

TEST(ScaleAxis, ExactHalvingWeighsPairsEqually) {
    const TScaleAxis a = MakeScaleAxis(8, 4, 1);
    EXPECT_EQ(a.Taps, 2);
    EXPECT_EQ(a.Start, (std::vector<std::int32_t>{0, 2, 4, 6}));
    EXPECT_EQ(a.Weights, (std::vector<std::uint16_t>{128, 128, 128, 128, 128, 128, 128, 128}));
}

TBitmap Noise(std::int32_t w, std::int32_t h, std::uint32_t seed) {
    TBitmap b(w, h, TPixelFormat::pf32bit);
    std::mt19937 rng(seed);
    for (std::int32_t y = 0; y < h; ++y) {
        std::uint8_t* p = b.ScanLine(y);
        for (std::int32_t i = 0; i < w * 4; ++i) p[i] = static_cast<std::uint8_t>(rng());
    }
    return b;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (std::int32_t y = 0; y < a.Height(); ++y)
        if (!std::equal(a.ScanLine(y), a.ScanLine(y) + a.Width() * 4, b.ScanLine(y))) return false;
    return true;
}

// The plain scaler against the mean of the area each output pixel covers:
// two roundings and weights in 1/256 steps keep it within 2.
TEST(ScaleBitmap, PlainIsTheAreaMean) {
    const TBitmap src = Noise(37, 23, 7);
    const TScalePlan plan = MakeScalePlan(37, 23, 16, 11);
    TBitmap out;
    ScaleBitmap(src, out, plan, ScaleKernelsOf(Fast::TIsa::Portable));
    ASSERT_EQ(out.Width(), 16);
    ASSERT_EQ(out.Height(), 11);
    const double sx = 37.0 / 16, sy = 23.0 / 11;
    int worst = 0;
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int j = 0; j < 23; ++j)
                    for (int i = 0; i < 37; ++i) {
                        const double ox = std::max(0.0, std::min((x + 1) * sx, i + 1.0) - std::max(x * sx, 1.0 * i));
                        const double oy = std::max(0.0, std::min((y + 1) * sy, j + 1.0) - std::max(y * sy, 1.0 * j));
                        sum += ox * oy * src.ScanLine(j)[i * 4 + c];
                    }
                const int want = static_cast<int>(std::lround(sum / (sx * sy)));
                worst = std::max(worst, std::abs(want - out.ScanLine(y)[x * 4 + c]));
            }
    EXPECT_LE(worst, 2);
}

TEST(ScaleBitmap, FlatStaysFlatAndHalvedCheckersGoGrey) {
    TBitmap flat(5120, 4, TPixelFormat::pf32bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5120; ++x) flat.SetPixel(x, y, 0x3C9AF1);
    TBitmap checkers(64, 8, TPixelFormat::pf32bit);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) checkers.SetPixel(x, y, (x + y) % 2 ? 0xFFFFFF : 0x000000);
    for (Fast::TIsa isa : {Fast::TIsa::Portable, Fast::BestIsa()}) {
        TBitmap out;
        ScaleBitmap(flat, out, MakeScalePlan(5120, 4, 4095, 3), ScaleKernelsOf(isa));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4095; ++x) ASSERT_EQ(out.Pixel(x, y), 0x3C9AF1u) << x << "," << y;
        ScaleBitmap(checkers, out, MakeScalePlan(64, 8, 32, 4), ScaleKernelsOf(isa));
        // Each 2 x 2 square averages to 127.5, which each pass rounds up.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_EQ(out.Pixel(x, y), 0x808080u) << x << "," << y;
    }
}

// Each tier's table holds that tier's entries (else the check below would
// hold the plain entries to themselves), and a tier in between keeps those
// of the one below.
TEST(ScaleKernels, EachTierHasItsOwnEntries) {
    const TScaleKernels& plain = ScaleKernelsOf(Fast::TIsa::Portable);
    EXPECT_EQ(plain.Rows, &ScaleRowsPlain);
    EXPECT_EQ(plain.Columns, &ScaleColumnsPlain);
#if defined(__x86_64__)
    EXPECT_EQ(ScaleKernelsOf(Fast::TIsa::Sse2).Rows, &ScaleRowsSse2);
    EXPECT_EQ(ScaleKernelsOf(Fast::TIsa::Sse2).Columns, &ScaleColumnsSse2);
    EXPECT_EQ(ScaleKernelsOf(Fast::TIsa::Sse41).Columns, &ScaleColumnsSse2);
    EXPECT_EQ(ScaleKernelsOf(Fast::TIsa::Avx2).Rows, &ScaleRowsAvx2);
    EXPECT_EQ(ScaleKernelsOf(Fast::TIsa::Avx2).Columns, &ScaleColumnsAvx2);
#elif defined(__aarch64__)
    EXPECT_EQ(ScaleKernelsOf(Fast::TIsa::Neon).Rows, &ScaleRowsNeon);
    EXPECT_EQ(ScaleKernelsOf(Fast::TIsa::Neon).Columns, &ScaleColumnsNeon);
#endif
    EXPECT_EQ(&ScaleKernels(), &ScaleKernelsOf(Fast::BestIsa()));
}

// Every tier this CPU has against the plain entries, bit for bit: the sizes
// of real screens and ratios that need more than four taps, widths that end
// in every remainder of the SIMD steps, and one-pixel axes.
TEST(ScaleKernels, EveryTierGivesThePlainBytes) {
    struct TCase {
        std::int32_t SW, SH, W, H;
    };
    const TCase cases[] = {
        {5120, 12, 4095, 10}, {4096, 9, 4095, 9}, {7680, 7, 4095, 4},  {8192, 9, 4095, 4}, {20000, 5, 4095, 1},
        {41, 33, 17, 13},     {37, 29, 19, 23},   {4103, 3, 4101, 2},  {1, 4096, 1, 4095}, {4096, 1, 4095, 1},
        {3, 3, 2, 2},         {12, 5, 9, 5},      {100, 100, 97, 21},
    };
    std::uint32_t seed = 1;
    for (const TCase& c : cases) {
        const TBitmap src = Noise(c.SW, c.SH, seed++);
        const TScalePlan plan = MakeScalePlan(c.SW, c.SH, c.W, c.H);
        TBitmap want;
        ScaleBitmap(src, want, plan, ScaleKernelsOf(Fast::TIsa::Portable));
        for (Fast::TIsa isa : Fast::Tiers()) {
            if (isa == Fast::TIsa::Portable || !Fast::IsaSupported(isa)) continue;
            TBitmap got;
            ScaleBitmap(src, got, plan, ScaleKernelsOf(isa));
            EXPECT_TRUE(SamePixels(want, got)) << Fast::IsaName(isa) << " " << c.SW << "x" << c.SH << " -> " << c.W
                                               << "x" << c.H;
        }
    }
}

// A screen changed inside one rectangle: the picture scaled again inside
// that rectangle mapped through the scale is the whole new screen scaled.
// Rectangles of one pixel, at the edges, across the middle, and the whole.
TEST(ScaleRegion, RescalingWhereTheScreenChangedGivesTheWholeScaling) {
    struct TCase {
        std::int32_t SW, SH, W, H;
    };
    const TCase sizes[] = {{5120, 40, 4095, 32}, {37, 29, 19, 23}, {8192, 24, 4095, 12}, {4096, 6, 4095, 6}};
    std::uint32_t seed = 100;
    for (const TCase& c : sizes) {
        const vcl::TRect rects[] = {{0, 0, 1, 1},
                                    {c.SW - 1, c.SH - 1, c.SW, c.SH},
                                    {c.SW / 3, c.SH / 4, c.SW / 3 + 1, c.SH / 4 + 1},
                                    {c.SW / 2 - 7, 1, c.SW / 2 + 9, c.SH - 2},
                                    {0, c.SH / 2, c.SW, c.SH / 2 + 3},
                                    {0, 0, c.SW, c.SH}};
        const TScalePlan plan = MakeScalePlan(c.SW, c.SH, c.W, c.H);
        const TBitmap before = Noise(c.SW, c.SH, seed++);
        for (const vcl::TRect& r : rects) {
            SCOPED_TRACE(std::to_string(c.SW) + "x" + std::to_string(c.SH) + " at " + std::to_string(r.Left) + "," +
                         std::to_string(r.Top) + " " + std::to_string(r.Width()) + "x" + std::to_string(r.Height()));
            TBitmap after = before;
            const TBitmap fresh = Noise(c.SW, c.SH, seed++);
            for (int y = r.Top; y < r.Bottom; ++y)
                std::copy_n(fresh.ScanLine(y) + r.Left * 4, r.Width() * 4, after.ScanLine(y) + r.Left * 4);
            TBitmap want, got;
            ScaleBitmap(after, want, plan);
            ScaleBitmap(before, got, plan);
            const vcl::TRect o = ScaledRect(plan, r);
            EXPECT_GE(o.Left, 0);
            EXPECT_LE(o.Right, c.W);
            EXPECT_GE(o.Top, 0);
            EXPECT_LE(o.Bottom, c.H);
            ScaleRegion(after, {0, 0}, got, plan, o);
            EXPECT_TRUE(SamePixels(want, got));
            // Rounded outward by less than a pixel on each side.
            EXPECT_LE(o.Width(), r.Width() * c.W / c.SW + 2);
            EXPECT_LE(o.Height(), r.Height() * c.H / c.SH + 2);
        }
    }
}

// The screen with the cursor drawn in, as the scaled picture must show it.
TBitmap WithCursor(const TBitmap& screen, vcl::TPoint at, const vcl::TCursorImage& cursor) {
    TBitmap b = screen;
    vcl::TDeviceContext dc(&b);
    vcl::DrawCursor(&dc, at.X, at.Y, cursor);
    return b;
}

TEST(ScaledScreen, ScalesWhatChangedWithTheCursorAndSaysWhere) {
    TBitmap screen = Noise(4200, 40, 5);
    vcl::TCursorImage cursor;
    cursor.Visible = true;
    cursor.Width = 12;
    cursor.Height = 20;
    for (std::size_t i = 0; i < 12 * 20; ++i) cursor.Argb.push_back(i % 3 ? 0xFF10E020 : 0x80404040);
    const TPictureSize size{4095, 39};
    auto want = [&](vcl::TPoint at) {
        TBitmap w;
        ScaleBitmap(WithCursor(screen, at, cursor), w, MakeScalePlan(4200, 40, 4095, 39));
        return w;
    };
    TScaledScreen scaled;
    scaled.Update(screen, {}, false, size, {4195, 30}, cursor);  // the first picture is all of it
    EXPECT_EQ(scaled.Changed(), (std::vector<vcl::TRect>{{0, 0, 4095, 39}}));
    EXPECT_TRUE(SamePixels(*scaled.Picture(), want({4195, 30}))) << "cursor cut by the corner";

    // The screen changes in one place and the cursor moves: the changes name
    // the old and the new place of the cursor, as the kept screen gives them.
    const TBitmap fresh = Noise(4200, 40, 6);
    for (int y = 10; y < 20; ++y) std::copy_n(fresh.ScanLine(y) + 4000 * 4, 200 * 4, screen.ScanLine(y) + 4000 * 4);
    scaled.Update(screen, {{4000, 10, 4200, 20}, {4195, 30, 4200, 40}, {100, -5, 112, 15}}, false, size, {100, -5},
                  cursor);
    ASSERT_EQ(scaled.Changed().size(), 3u);
    EXPECT_EQ(scaled.Changed()[0], (vcl::TRect{3900, 9, 4095, 20}));
    EXPECT_TRUE(SamePixels(*scaled.Picture(), want({100, -5})));

    scaled.Update(screen, {}, false, size, {100, -5}, cursor);
    EXPECT_TRUE(scaled.Changed().empty());
    EXPECT_TRUE(SamePixels(*scaled.Picture(), want({100, -5})));
    cursor.Visible = false;
    scaled.Update(screen, {{100, -5, 112, 15}}, false, size, {100, -5}, cursor);
    EXPECT_TRUE(SamePixels(*scaled.Picture(), want({100, -5}))) << "hidden";
    scaled.Reset();
    scaled.Update(screen, {}, false, size, {0, 0}, cursor);
    EXPECT_EQ(scaled.Changed().size(), 1u);
}

// The entries alone, where the driver never goes: saturated weights (a
// single 256) and every byte at 255, the largest sum the lanes must hold.
TEST(ScaleKernels, TheLargestSumsFitTheLanes) {
    std::vector<std::uint8_t> white(4096 * 4 + 64, 255);
    const std::uint8_t* rows[3] = {white.data(), white.data(), white.data()};
    for (const std::vector<std::uint16_t>& w :
         {std::vector<std::uint16_t>{256}, std::vector<std::uint16_t>{255, 1}, std::vector<std::uint16_t>{85, 86, 85}}) {
        for (Fast::TIsa isa : Fast::Tiers()) {
            if (!Fast::IsaSupported(isa)) continue;
            SCOPED_TRACE(Fast::IsaName(isa));
            std::vector<std::uint8_t> out(4096 * 4 + 4, 0);
            ScaleKernelsOf(isa).Rows(rows, w.data(), static_cast<std::int32_t>(w.size()), 4096 * 4 + 3, out.data());
            EXPECT_EQ(std::count(out.begin(), out.begin() + 4096 * 4 + 3, 255), 4096 * 4 + 3);
            std::vector<std::int32_t> start(4095);
            for (std::int32_t x = 0; x < 4095; ++x) start[static_cast<std::size_t>(x)] = x;
            std::vector<std::uint16_t> cw(4095 * 4 * 4, 0);
            for (std::int32_t x = 0; x < 4095; ++x)
                for (std::size_t k = 0; k < w.size(); ++k)
                    for (int c = 0; c < 4; ++c) cw[(static_cast<std::size_t>(x) * 4 + k) * 4 + c] = w[k];
            std::fill(out.begin(), out.end(), 0);
            ScaleKernelsOf(isa).Columns(white.data(), start.data(), cw.data(), 4, 4095, out.data());
            EXPECT_EQ(std::count(out.begin(), out.begin() + 4095 * 4, 255), 4095 * 4);
        }
    }
}

}  // namespace
