#include "draw.h"

#include <cstring>

namespace vcl {

void FillRect(TBitmap& target, const TRect& rect, std::uint32_t rgb) {
    TRect r = IntersectRect(rect, BitmapRect(target));
    if (IsEmpty(r)) return;
    if (target.PixelFormat() == TPixelFormat::pf16bit) {
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x) target.SetPixel(x, y, rgb);
        return;
    }
    const int bpp = BytesPerPixel(target.PixelFormat());
    const std::uint8_t b = rgb & 0xFF, g = (rgb >> 8) & 0xFF, red = (rgb >> 16) & 0xFF;
    for (int y = r.Top; y < r.Bottom; ++y) {
        std::uint8_t* p = target.ScanLine(y) + r.Left * bpp;
        for (int x = r.Left; x < r.Right; ++x, p += bpp) {
            p[0] = b;
            p[1] = g;
            p[2] = red;
            if (bpp == 4) p[3] = 0;
        }
    }
}

void CopyRect(TBitmap& target, const TRect& dest, const TBitmap& source, int sx, int sy) {
    // Clip against the target, then against the source, moving both corners together.
    TRect d = IntersectRect(dest, BitmapRect(target));
    int dx0 = d.Left - dest.Left, dy0 = d.Top - dest.Top;
    TRect s{sx + dx0, sy + dy0, sx + dx0 + d.Width(), sy + dy0 + d.Height()};
    TRect sc = IntersectRect(s, BitmapRect(source));
    if (IsEmpty(sc)) return;
    d.Left += sc.Left - s.Left;
    d.Top += sc.Top - s.Top;
    const int w = sc.Width(), h = sc.Height();
    const TPixelFormat tf = target.PixelFormat(), sf = source.PixelFormat();
    if (tf == sf && tf != TPixelFormat::pf16bit) {
        const int bpp = BytesPerPixel(tf);
        for (int y = 0; y < h; ++y)
            std::memcpy(target.ScanLine(d.Top + y) + d.Left * bpp, source.ScanLine(sc.Top + y) + sc.Left * bpp,
                        static_cast<std::size_t>(w) * bpp);
        return;
    }
    if (tf == TPixelFormat::pf24bit && sf == TPixelFormat::pf32bit) {
        // The recorder's grab into its picture, each tick where it changed:
        // the first three bytes of every four, written four at a time (the
        // fourth is overwritten by the next pixel; the last goes byte by byte).
        for (int y = 0; y < h; ++y) {
            std::uint8_t* t = target.ScanLine(d.Top + y) + d.Left * 3;
            const std::uint8_t* p = source.ScanLine(sc.Top + y) + sc.Left * 4;
            int x = 0;
            for (; x + 1 < w; ++x, t += 3, p += 4) std::memcpy(t, p, 4);
            for (; x < w; ++x, t += 3, p += 4) std::memcpy(t, p, 3);
        }
        return;
    }
    if (tf != TPixelFormat::pf16bit && sf != TPixelFormat::pf16bit) {
        const int tb = BytesPerPixel(tf), sb = BytesPerPixel(sf);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* t = target.ScanLine(d.Top + y) + d.Left * tb;
            const std::uint8_t* p = source.ScanLine(sc.Top + y) + sc.Left * sb;
            for (int x = 0; x < w; ++x, t += tb, p += sb) {
                t[0] = p[0];
                t[1] = p[1];
                t[2] = p[2];
                if (tb == 4) t[3] = 0;
            }
        }
        return;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) target.SetPixel(d.Left + x, d.Top + y, source.Pixel(sc.Left + x, sc.Top + y));
}

}  // namespace vcl
