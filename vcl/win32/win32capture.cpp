// Win32 capture source: the primary screen through GDI, the cursor as the
// system shows it.
//
// Where it differs from the other sources:
// - The grab is a BitBlt from the screen's device context into a DIB section
//   of the bitmap's own format (24 or 32 bits); the primary screen is the
//   system's (SM_CXSCREEN x SM_CYSCREEN at the origin).
// - The cursor is drawn once onto black and once onto white; the difference
//   gives its transparency, so monochrome and inverting cursors come out too
//   (an inverting pixel shows as black).
// - GDI says nothing of what changed: each tick grabs the whole screen into
//   a section kept between ticks and compares it row by row with the kept
//   picture; only the blocks that differ are copied and reported. The
//   compare is exact, so nothing a recheck could find is ever missed.
// - Open and Close do nothing: Windows asks nobody for leave.
#include "win32.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "damage.h"
#include "draw.h"

namespace vcl {
namespace {

class TWin32Capture final : public ICaptureSource {
public:
    TPoint ScreenSize() override { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }
    void Grab(TBitmap& target) override;
    TScreenChanges GrabChanges(TBitmap& target, const TRect& recheck) override;
    TCursorImage CursorImage() override;
    TPoint CursorPos() override {
        POINT p{};
        GetCursorPos(&p);
        return {p.x, p.y};
    }

private:
    std::unique_ptr<TDibSection> FFresh;  // the last grab, the screen's size
    TDamageMap FMap;
};

TScreenChanges TWin32Capture::GrabChanges(TBitmap& target, const TRect& recheck) {
    const int w = target.Width(), h = target.Height();
    if (w <= 0 || h <= 0 || target.PixelFormat() != TPixelFormat::pf32bit) {
        Grab(target);
        return {};
    }
    const bool whole = !FFresh || FMap.Width() != w || FMap.Height() != h || recheck == BitmapRect(target);
    if (!FFresh || FMap.Width() != w || FMap.Height() != h) {
        FFresh.reset();  // the old section goes first: at 4K each one is 33 MB
        FFresh = std::make_unique<TDibSection>(w, h, 32);
    }
    FMap.Reset(w, h);
    TScreenDC screen;
    if (!screen.dc) throw Exception("Cannot read the screen");
    BitBlt(FFresh->DC(), 0, 0, w, h, screen.dc, 0, 0, SRCCOPY);
    GdiFlush();
    if (whole) {
        for (int y = 0; y < h; ++y) std::memcpy(target.ScanLine(y), FFresh->Row(y), static_cast<std::size_t>(w) * 4);
        return {};
    }
    CopyChangedRows(target, FFresh->Row(0), FFresh->RowBytes(), FMap);
    return {false, FMap.Rects()};
}

void TWin32Capture::Grab(TBitmap& target) {
    int w = target.Width(), h = target.Height();
    if (w <= 0 || h <= 0) return;
    int bits = BytesPerPixel(target.PixelFormat()) * 8;
    if (bits != 32 && bits != 24) throw Exception("Screen grab needs a 24- or 32-bit bitmap");
    TScreenDC screen;
    if (!screen.dc) throw Exception("Cannot read the screen");
    TDibSection dib(w, h, bits);
    BitBlt(dib.DC(), 0, 0, w, h, screen.dc, 0, 0, SRCCOPY);
    GdiFlush();
    std::size_t n = static_cast<std::size_t>(std::min(dib.RowBytes(), target.RowBytes()));
    for (int y = 0; y < h; ++y) std::memcpy(target.ScanLine(y), dib.Row(y), n);
}

TCursorImage TWin32Capture::CursorImage() {
    TCursorImage out;
    CURSORINFO ci{};
    ci.cbSize = sizeof(ci);
    if (!GetCursorInfo(&ci) || !(ci.flags & CURSOR_SHOWING) || !ci.hCursor) return out;
    ICONINFO ii{};
    if (!GetIconInfo(ci.hCursor, &ii)) return out;
    BITMAP bm{};
    int w = 0, h = 0;
    if (ii.hbmColor && GetObjectW(ii.hbmColor, sizeof(bm), &bm)) {
        w = bm.bmWidth;
        h = bm.bmHeight;
    } else if (ii.hbmMask && GetObjectW(ii.hbmMask, sizeof(bm), &bm)) {
        w = bm.bmWidth;
        h = bm.bmHeight / 2;  // monochrome: AND mask above XOR mask
    }
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    if (w <= 0 || h <= 0) return out;

    // Drawn once onto black and once onto white: the difference is the
    // transparency, the picture on black the premultiplied colour. This also
    // covers monochrome and inverting cursors.
    TDibSection black(w, h, 32), white(w, h, 32);
    PatBlt(black.DC(), 0, 0, w, h, BLACKNESS);
    PatBlt(white.DC(), 0, 0, w, h, WHITENESS);
    DrawIconEx(black.DC(), 0, 0, ci.hCursor, w, h, 0, nullptr, DI_NORMAL);
    DrawIconEx(white.DC(), 0, 0, ci.hCursor, w, h, 0, nullptr, DI_NORMAL);
    GdiFlush();

    out.Visible = true;
    out.Width = w;
    out.Height = h;
    out.HotX = static_cast<int>(ii.xHotspot);
    out.HotY = static_cast<int>(ii.yHotspot);
    out.Argb.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* b = black.Row(y);
        const std::uint8_t* wh = white.Row(y);
        for (int x = 0; x < w; ++x) {
            int diff = 0;
            bool inverts = false;
            for (int c = 0; c < 3; ++c) {
                int d = wh[4 * x + c] - b[4 * x + c];
                if (d < 0) inverts = true;
                diff = std::max(diff, d);
            }
            std::uint32_t px;
            if (inverts) {
                // An inverting pixel has no colour of its own; it shows as black.
                px = 0xFF000000u;
            } else {
                int a = 255 - diff;
                int bl = std::min<int>(b[4 * x + 0], a), g = std::min<int>(b[4 * x + 1], a),
                    r = std::min<int>(b[4 * x + 2], a);
                px = static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(r) << 16 |
                     static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(bl);
            }
            out.Argb[static_cast<std::size_t>(y) * w + x] = px;
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<ICaptureSource> CreateWin32Capture() { return std::make_unique<TWin32Capture>(); }

}  // namespace vcl
