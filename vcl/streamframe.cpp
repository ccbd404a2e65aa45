/*
 * Turns the pixel layouts of a stream into the two forms the rest of the program reads: 32-bit
 * bitmap rows for frames and premultiplied ARGB values for the cursor. A frame is checked and
 * stored in its own layout by Offer, and converted only when CopyTo asks for it. The cursor is
 * converted as it arrives, since its picture is kept across many updates. Both rely on PixelOrder
 * for the byte positions.
 */
#include "streamframe.h"

#include <algorithm>
#include <cstring>

namespace vcl {

// The numbers are byte offsets in the order blue, green, red, alpha: ARGB lies in memory as A, R,
// G, B, so blue is at 3 and alpha at 0.
TPixelOrder PixelOrder(TStreamPixels layout) {
    switch (layout) {
        case TStreamPixels::BGRx:
        case TStreamPixels::BGRA: return {0, 1, 2, 3};
        case TStreamPixels::RGBx:
        case TStreamPixels::RGBA: return {2, 1, 0, 3};
        case TStreamPixels::xRGB:
        case TStreamPixels::ARGB: return {3, 2, 1, 0};
        case TStreamPixels::xBGR:
        case TStreamPixels::ABGR: return {1, 2, 3, 0};
    }
    return {0, 1, 2, 3};
}

void ConvertFrame(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride, TStreamPixels layout,
                  TBitmap& target) {
    const int w = std::min(width, target.Width()), h = std::min(height, target.Height());
    if (w <= 0 || h <= 0 || target.PixelFormat() != TPixelFormat::pf32bit) return;
    const TPixelOrder o = PixelOrder(layout);
    // With the colours already in place a row is copied whole, its fourth byte included; the other
    // path writes 0 there.
    const bool same = o.B == 0 && o.G == 1 && o.R == 2;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = pixels + y * stride;
        std::uint8_t* d = target.ScanLine(y);
        if (same) {
            std::memcpy(d, s, static_cast<std::size_t>(w) * 4);
            continue;
        }
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            d[0] = s[o.B];
            d[1] = s[o.G];
            d[2] = s[o.R];
            d[3] = 0;
        }
    }
}

bool TNewestFrame::Offer(const std::uint8_t* pixels, std::size_t bytes, int width, int height, std::ptrdiff_t stride,
                         TStreamPixels layout) {
    if (!pixels || width <= 0 || height <= 0 || stride < static_cast<std::ptrdiff_t>(width) * 4) return false;
    // The last row needs only its pixels, not the whole stride.
    const std::size_t need = static_cast<std::size_t>(stride) * (height - 1) + static_cast<std::size_t>(width) * 4;
    // For width 2, height 3 and stride 12 the need is 12 * 2 + 8 = 32 bytes, not 36.
    if (bytes < need) return false;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // Nothing is changed before the checks have passed, so a refused buffer leaves the previous
    // frame in place.
    FPixels.resize(row * height);
    if (stride == static_cast<std::ptrdiff_t>(row)) {
        std::memcpy(FPixels.data(), pixels, row * height);
    } else {
        for (int y = 0; y < height; ++y) std::memcpy(FPixels.data() + row * y, pixels + stride * y, row);
    }
    FWidth = width;
    FHeight = height;
    FLayout = layout;
    ++FSerial;
    return true;
}

void TNewestFrame::CopyTo(TBitmap& target) const {
    if (!HasFrame()) return;
    ConvertFrame(FPixels.data(), FWidth, FHeight, static_cast<std::ptrdiff_t>(FWidth) * 4, FLayout, target);
}

// The serial goes back to 0 as well, so HasFrame is false until the next accepted frame.
void TNewestFrame::Clear() { *this = TNewestFrame{}; }

void TStreamCursor::Update(std::uint32_t id, int x, int y, int hotX, int hotY,
                           const std::optional<TBitmapUpdate>& bitmap) {
    FId = id;
    FX = x;
    FY = y;
    // The picture is kept while the cursor is gone, so a later update with an id but no bitmap can
    // show it again.
    if (id == 0) return;
    FImage.HotX = hotX;
    FImage.HotY = hotY;
    if (!bitmap) return;
    const TBitmapUpdate& b = *bitmap;
    // Worked out ahead of the checks below, so a height of 0 or a negative width must not reach
    // the unsigned arithmetic.
    const std::size_t need = b.Height > 0 ? static_cast<std::size_t>(b.Stride) * (b.Height - 1) +
                                                static_cast<std::size_t>(std::max(b.Width, 0)) * 4
                                          : 0;
    if (!b.Pixels || b.Width <= 0 || b.Height <= 0 || b.Stride < static_cast<std::ptrdiff_t>(b.Width) * 4 ||
        b.Bytes < need) {
        // An empty bitmap: the cursor has no picture now (hidden over this surface).
        FImage.Visible = false;
        FImage.Width = FImage.Height = 0;
        FImage.Argb.clear();
        return;
    }
    const TPixelOrder o = PixelOrder(b.Layout);
    // Layouts with a padding byte count as opaque; that byte is not read.
    const bool hasAlpha = b.Layout == TStreamPixels::BGRA || b.Layout == TStreamPixels::RGBA ||
                          b.Layout == TStreamPixels::ARGB || b.Layout == TStreamPixels::ABGR;
    FImage.Visible = true;
    FImage.Width = b.Width;
    FImage.Height = b.Height;
    FImage.Argb.assign(static_cast<std::size_t>(b.Width) * b.Height, 0);
    for (int y = 0; y < b.Height; ++y) {
        const std::uint8_t* s = b.Pixels + y * b.Stride;
        for (int x = 0; x < b.Width; ++x, s += 4) {
            const unsigned a = hasAlpha ? s[o.A] : 255;
            // Rounds to nearest: 200 at alpha 128 becomes 100. The result cannot exceed the alpha,
            // so each channel stays within its 8 bits when packed.
            auto pre = [a](unsigned c) { return (c * a + 127) / 255; };
            FImage.Argb[static_cast<std::size_t>(y) * b.Width + x] =
                a << 24 | pre(s[o.R]) << 16 | pre(s[o.G]) << 8 | pre(s[o.B]);
        }
    }
}

TCursorImage TStreamCursor::Image() const {
    if (FId == 0 || !FImage.Visible) return TCursorImage{};
    return FImage;
}

}  // namespace vcl
