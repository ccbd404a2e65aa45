// Small pixel helpers shared by the core's painting and the screen services.
#pragma once

#include <algorithm>

#include "backend.h"
#include "graphics.h"

namespace vcl {

inline TRect IntersectRect(const TRect& a, const TRect& b) {
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
    if (r.Right < r.Left) r.Right = r.Left;
    if (r.Bottom < r.Top) r.Bottom = r.Top;
    return r;
}

inline bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

inline TRect BitmapRect(const TBitmap& b) { return {0, 0, b.Width(), b.Height()}; }

// Fills r (clipped to the bitmap) with the colour 0x00RRGGBB.
void FillRect(TBitmap& target, const TRect& r, std::uint32_t rgb);

// Copies the source pixels of the rectangle at (sx, sy), of dest's size, to
// dest (both clipped to their bitmaps). Formats may differ.
void CopyRect(TBitmap& target, const TRect& dest, const TBitmap& source, int sx, int sy);

}  // namespace vcl
