// Screen services for grabbing the primary screen with the cursor: metrics,
// a device context on the screen (counted, so that every get can be checked
// against its release), canvases with a block copy, bitmaps with a canvas,
// and the current cursor with a way to draw it into a bitmap.
#pragma once

#include <memory>

#include "backend.h"
#include "graphics.h"

namespace vcl {

enum class TScreenMetric { smCxScreen, smCyScreen };

// Width or height of the primary screen in pixels, as it is now.
int ScreenMetric(TScreenMetric metric);

// A surface to draw on: the whole screen, or the pixels of one bitmap.
class TDeviceContext {
public:
    explicit TDeviceContext(TBitmap* pixels) : Pixels(pixels) {}
    TBitmap* Pixels;  // none for the screen
};
using TDC = TDeviceContext*;

// The screen's device context, origin at the primary screen's top-left corner.
TDC GetScreenDC();
void ReleaseScreenDC(TDC dc);
int ScreenDCsInUse();  // gets not yet released

class TCanvas {
public:
    TCanvas() = default;
    explicit TCanvas(TDC dc) : Handle(dc) {}
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    // Block copy, one pixel for one pixel, of source's sourceRect to dest on
    // this canvas (the two of the same size); clipped to both surfaces.
    void CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect);

    TDC Handle = nullptr;
};

// A bitmap with a canvas on its pixels. It starts at 32 bits per pixel, the
// display's format; setting 24 bits keeps the picture.
class TCanvasBitmap : public TBitmap {
public:
    TCanvasBitmap() = default;
    TCanvasBitmap(const TCanvasBitmap&) = delete;
    TCanvasBitmap& operator=(const TCanvasBitmap&) = delete;

    TCanvas* Canvas();

private:
    std::unique_ptr<TDeviceContext> FDC;
    std::unique_ptr<TCanvas> FCanvas;
};

TCursorImage CurrentCursor();
TPoint CurrentCursorPos();  // screen coordinates

// Draws the cursor (premultiplied alpha) with its top-left corner at (x, y)
// on a bitmap's device context; what falls outside the bitmap is clipped.
// A hidden cursor draws nothing.
void DrawCursor(TDC dc, int x, int y, const TCursorImage& cursor);

}  // namespace vcl
