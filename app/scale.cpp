#include "scale.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "cputiers.h"
#include "damage.h"
#include "draw.h"
#include "screen.h"

#if defined(__x86_64__) || defined(_M_X64)
#define MSV_SCALE_X86 1
#elif defined(__aarch64__)
#define MSV_SCALE_ARM64 1
#endif

TPictureSize RecordedSize(std::int32_t screenWidth, std::int32_t screenHeight) {
    const std::int32_t longer = std::max(screenWidth, screenHeight);
    if (screenWidth < 1 || screenHeight < 1 || longer <= kMaxPictureSide) return {screenWidth, screenHeight};
    // The nearest pixel to side x 4095 / longer; the longer side comes out
    // 4095 exactly.
    auto side = [longer](std::int32_t s) {
        const std::int64_t v = (2 * std::int64_t{s} * kMaxPictureSide + longer) / (2 * std::int64_t{longer});
        return static_cast<std::int32_t>(std::max<std::int64_t>(v, 1));
    };
    return {side(screenWidth), side(screenHeight)};
}

TScaleAxis MakeScaleAxis(std::int32_t source, std::int32_t dest, std::int32_t tapsMultiple) {
    TScaleAxis a;
    a.Source = source;
    a.Dest = dest;
    // In units of 1/dest of a source pixel, output i covers [i source,
    // (i + 1) source) and source pixel j covers [j dest, (j + 1) dest). The
    // weights are the rounded running sum of the overlaps, so that they add
    // up to 256 exactly.
    struct TTaps {
        std::int32_t First = 0;
        std::vector<std::uint16_t> W;
    };
    std::vector<TTaps> taps(static_cast<std::size_t>(dest));
    std::int32_t most = 1;
    const std::int64_t s = source, d = dest;
    for (std::int64_t i = 0; i < d; ++i) {
        const std::int64_t lo = i * s, hi = (i + 1) * s;
        const std::int64_t j0 = lo / d, j1 = (hi - 1) / d;
        std::int64_t sum = 0, before = 0;
        TTaps& t = taps[static_cast<std::size_t>(i)];
        t.First = static_cast<std::int32_t>(j0);
        for (std::int64_t j = j0; j <= j1; ++j) {
            sum += std::min((j + 1) * d, hi) - std::max(j * d, lo);
            const std::int64_t upTo = (sum * 512 + s) / (2 * s);
            t.W.push_back(static_cast<std::uint16_t>(upTo - before));
            before = upTo;
        }
        // A sliver too thin for a 1/256 step weighs nothing: drop it.
        while (t.W.size() > 1 && t.W.back() == 0) t.W.pop_back();
        while (t.W.size() > 1 && t.W.front() == 0) {
            t.W.erase(t.W.begin());
            ++t.First;
        }
        most = std::max(most, static_cast<std::int32_t>(t.W.size()));
    }
    a.Taps = (most + tapsMultiple - 1) / tapsMultiple * tapsMultiple;
    a.Start.resize(static_cast<std::size_t>(dest));
    a.Count.resize(static_cast<std::size_t>(dest));
    a.Weights.assign(static_cast<std::size_t>(dest) * static_cast<std::size_t>(a.Taps), 0);
    for (std::int32_t i = 0; i < dest; ++i) {
        const TTaps& t = taps[static_cast<std::size_t>(i)];
        // Near the end the taps start earlier, so that none reads past it.
        const std::int32_t start = source >= a.Taps ? std::min(t.First, source - a.Taps) : t.First;
        const std::int32_t offset = t.First - start;
        a.Start[static_cast<std::size_t>(i)] = start;
        a.Count[static_cast<std::size_t>(i)] = offset + static_cast<std::int32_t>(t.W.size());
        std::copy(t.W.begin(), t.W.end(), a.Weights.begin() + static_cast<std::ptrdiff_t>(i) * a.Taps + offset);
    }
    return a;
}

TScalePlan MakeScalePlan(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t width,
                         std::int32_t height) {
    TScalePlan p;
    p.Rows = MakeScaleAxis(sourceHeight, height, 1);
    // The column kernels take four source pixels (16 bytes) at a time.
    p.Columns = MakeScaleAxis(sourceWidth, width, 4);
    p.ColumnWeights.resize(p.Columns.Weights.size() * 4);
    for (std::size_t i = 0; i < p.Columns.Weights.size(); ++i)
        std::fill_n(p.ColumnWeights.begin() + static_cast<std::ptrdiff_t>(i * 4), 4, p.Columns.Weights[i]);
    return p;
}

// ---------------------------------------------------------------------------
// Plain entries

void ScaleRowsFrom(std::int32_t from, const std::uint8_t* const* rows, const std::uint16_t* weights,
                   std::int32_t count, std::int32_t bytes, std::uint8_t* dst) {
    for (std::int32_t b = from; b < bytes; ++b) {
        std::uint32_t sum = 128;
        for (std::int32_t k = 0; k < count; ++k) sum += std::uint32_t{weights[k]} * rows[k][b];
        dst[b] = static_cast<std::uint8_t>(sum >> 8);
    }
}

void ScaleRowsPlain(const std::uint8_t* const* rows, const std::uint16_t* weights, std::int32_t count,
                    std::int32_t bytes, std::uint8_t* dst) {
    ScaleRowsFrom(0, rows, weights, count, bytes, dst);
}

void ScaleColumnsFrom(std::int32_t from, const std::uint8_t* src, const std::int32_t* start,
                      const std::uint16_t* weights, std::int32_t taps, std::int32_t width, std::uint8_t* dst) {
    for (std::int32_t x = from; x < width; ++x) {
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(start[x]) * 4;
        const std::uint16_t* w = weights + static_cast<std::ptrdiff_t>(x) * taps * 4;
        for (std::int32_t c = 0; c < 4; ++c) {
            std::uint32_t sum = 128;
            for (std::int32_t k = 0; k < taps; ++k) sum += std::uint32_t{w[k * 4 + c]} * s[k * 4 + c];
            dst[x * 4 + c] = static_cast<std::uint8_t>(sum >> 8);
        }
    }
}

void ScaleColumnsPlain(const std::uint8_t* src, const std::int32_t* start, const std::uint16_t* weights,
                       std::int32_t taps, std::int32_t width, std::uint8_t* dst) {
    ScaleColumnsFrom(0, src, start, weights, taps, width, dst);
}

// ---------------------------------------------------------------------------
// The kernel table

namespace {

// Each tier's entries, lowest tier first; FillTable runs those up to the tier
// asked for.
const Fast::TTierStep<TScaleKernels> ScaleSteps[] = {
    {Fast::TIsa::Portable,
     [](TScaleKernels& k) {
         k.Rows = ScaleRowsPlain;
         k.Columns = ScaleColumnsPlain;
     }},
#if MSV_SCALE_X86
    {Fast::TIsa::Sse2,
     [](TScaleKernels& k) {
         k.Rows = ScaleRowsSse2;
         k.Columns = ScaleColumnsSse2;
     }},
    {Fast::TIsa::Avx2,
     [](TScaleKernels& k) {
         k.Rows = ScaleRowsAvx2;
         k.Columns = ScaleColumnsAvx2;
     }},
#elif MSV_SCALE_ARM64
    {Fast::TIsa::Neon,
     [](TScaleKernels& k) {
         k.Rows = ScaleRowsNeon;
         k.Columns = ScaleColumnsNeon;
     }},
#endif
};

}  // namespace

void InitScaleKernels(Fast::TIsa isa, TScaleKernels& k) { Fast::FillTable(isa, k, ScaleSteps); }

const TScaleKernels& ScaleKernelsOf(Fast::TIsa isa) {
    // One table per tier, filled once; nothing changes them afterwards.
    static const std::array<TScaleKernels, 5> tiers = [] {
        std::array<TScaleKernels, 5> t{};
        for (Fast::TIsa i : {Fast::TIsa::Portable, Fast::TIsa::Sse2, Fast::TIsa::Sse41, Fast::TIsa::Avx2,
                             Fast::TIsa::Neon})
            InitScaleKernels(i, t[static_cast<std::size_t>(i)]);
        return t;
    }();
    return tiers[static_cast<std::size_t>(isa)];
}

const TScaleKernels& ScaleKernels() {
    static const TScaleKernels& best = ScaleKernelsOf(Fast::BestIsa());
    return best;
}

// ---------------------------------------------------------------------------
// The driver

void ScaleBitmap(const TBitmap& src, TBitmap& dst, const TScalePlan& plan, const TScaleKernels& kernels) {
    if (dst.PixelFormat() != TPixelFormat::pf32bit || dst.Width() != plan.Columns.Dest ||
        dst.Height() != plan.Rows.Dest) {
        dst.SetPixelFormat(TPixelFormat::pf32bit);
        dst.SetSize(plan.Columns.Dest, plan.Rows.Dest);
    }
    ScaleRegion(src, {0, 0}, dst, plan, {0, 0, plan.Columns.Dest, plan.Rows.Dest}, kernels);
}

vcl::TRect SourceRect(const TScalePlan& plan, const vcl::TRect& out) {
    const TScaleAxis& rows = plan.Rows;
    const TScaleAxis& cols = plan.Columns;
    // The starts only grow from one output to the next; the counts need not.
    std::int32_t bottom = 0;
    for (std::int32_t y = out.Top; y < out.Bottom; ++y)
        bottom = std::max(bottom, rows.Start[static_cast<std::size_t>(y)] + rows.Count[static_cast<std::size_t>(y)]);
    return {cols.Start[static_cast<std::size_t>(out.Left)], rows.Start[static_cast<std::size_t>(out.Top)],
            std::min(cols.Start[static_cast<std::size_t>(out.Right - 1)] + cols.Taps, cols.Source), bottom};
}

void ScaleRegion(const TBitmap& src, vcl::TPoint srcAt, TBitmap& dst, const TScalePlan& plan,
                 const vcl::TRect& out, const TScaleKernels& kernels) {
    if (src.PixelFormat() != TPixelFormat::pf32bit) {
        TBitmap wide = src;
        wide.SetPixelFormat(TPixelFormat::pf32bit);
        return ScaleRegion(wide, srcAt, dst, plan, out, kernels);
    }
    const TScaleAxis& rows = plan.Rows;
    const TScaleAxis& cols = plan.Columns;
    const std::int32_t left = std::max(out.Left, 0), right = std::min(out.Right, cols.Dest);
    const std::int32_t top = std::max(out.Top, 0), bottom = std::min(out.Bottom, rows.Dest);
    if (left >= right || top >= bottom) return;
    // The vertical pass covers the source columns that these outputs read.
    const vcl::TRect read = SourceRect(plan, {left, top, right, bottom});
    const std::int32_t from = read.Left * 4, to = read.Right * 4;
    // One vertically scaled row, with room for the last pixel's taps when the
    // source is narrower than they are.
    const std::size_t pixels = static_cast<std::size_t>(std::max(cols.Source, cols.Taps) + cols.Taps);
    std::vector<std::uint8_t> line(pixels * 4, 0);
    std::vector<const std::uint8_t*> at(static_cast<std::size_t>(rows.Taps));
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(cols.Taps) * 4;
    for (std::int32_t y = top; y < bottom; ++y) {
        const std::int32_t first = rows.Start[static_cast<std::size_t>(y)];
        const std::int32_t count = rows.Count[static_cast<std::size_t>(y)];
        for (std::int32_t k = 0; k < count; ++k)
            at[static_cast<std::size_t>(k)] = src.ScanLine(first + k - srcAt.Y) + from - srcAt.X * 4;
        kernels.Rows(at.data(), rows.Weights.data() + static_cast<std::ptrdiff_t>(y) * rows.Taps, count, to - from,
                     line.data() + from);
        kernels.Columns(line.data(), cols.Start.data() + left, plan.ColumnWeights.data() + left * step, cols.Taps,
                        right - left, dst.ScanLine(y) + static_cast<std::ptrdiff_t>(left) * 4);
    }
}

vcl::TRect ScaledRect(const TScalePlan& plan, const vcl::TRect& r) {
    // Output i covers source [i S / D, (i + 1) S / D): it reads [lo, hi) when
    // i > lo D / S - 1 and i < hi D / S.
    auto down = [](std::int32_t v, const TScaleAxis& a) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{std::max(v, 0)} * a.Dest / a.Source, 0, a.Dest));
    };
    auto up = [](std::int32_t v, const TScaleAxis& a) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>((std::int64_t{std::max(v, 0)} * a.Dest + a.Source - 1) / a.Source, 0, a.Dest));
    };
    vcl::TRect o{down(r.Left, plan.Columns), down(r.Top, plan.Rows), up(r.Right, plan.Columns), up(r.Bottom, plan.Rows)};
    if (o.Right < o.Left) o.Right = o.Left;
    if (o.Bottom < o.Top) o.Bottom = o.Top;
    return o;
}

void TScaledScreen::Update(const TBitmap& screen, const std::vector<vcl::TRect>& changed, bool all,
                           TPictureSize size, vcl::TPoint cursorAt, const vcl::TCursorImage& cursor) {
    if (FFresh || FPlan.Columns.Source != screen.Width() || FPlan.Rows.Source != screen.Height() ||
        FPlan.Columns.Dest != size.Width || FPlan.Rows.Dest != size.Height) {
        FPlan = MakeScalePlan(screen.Width(), screen.Height(), size.Width, size.Height);
        all = true;
    }
    FFresh = false;
    FChanged.clear();
    if (all) {
        ScaleBitmap(screen, FPicture, FPlan);
        FChanged.push_back({0, 0, size.Width, size.Height});
    } else {
        for (const vcl::TRect& r : changed) {
            const vcl::TRect o = ScaledRect(FPlan, r);
            if (vcl::IsEmpty(o)) continue;
            ScaleRegion(screen, {0, 0}, FPicture, FPlan, o);
            FChanged.push_back(o);
        }
    }
    // The pixels under the cursor again, from a copy of the part of the
    // screen they read with the cursor drawn in: the screen itself stays as
    // the source left it, and nothing of the size of the screen is copied.
    const vcl::TRect under = ScaledRect(FPlan, vcl::CursorRect(cursorAt, cursor));
    if (vcl::IsEmpty(under)) return;
    const vcl::TRect read = SourceRect(FPlan, under);
    TBitmap patch(read.Width(), read.Height(), TPixelFormat::pf32bit);
    vcl::CopyRect(patch, vcl::BitmapRect(patch), screen, read.Left, read.Top);
    vcl::TDeviceContext dc(&patch);
    vcl::DrawCursor(&dc, cursorAt.X - read.Left, cursorAt.Y - read.Top, cursor);
    ScaleRegion(patch, {read.Left, read.Top}, FPicture, FPlan, under);
}
