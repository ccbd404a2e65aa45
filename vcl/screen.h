// Screen services for grabbing the primary screen with the cursor: metrics,
// a device context on the screen (counted, so that every get can be checked
// against its release), canvases with a block copy, bitmaps with a canvas,
// and the current cursor with a way to draw it into a bitmap.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "damage.h"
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

// Listens for the capture source ending on its own (ICaptureSource::OnEnded):
// the handler runs as every entry from the backend does, through the
// application's Dispatch, so that what it throws becomes the error box and
// the forms are repainted after it. An empty handler stops listening (and
// does nothing when no backend is set).
void SetCaptureEnded(std::function<void(const std::string& why)> handler);

TCursorImage CurrentCursor();
TPoint CurrentCursorPos();  // screen coordinates

// Draws the cursor (premultiplied alpha) with its top-left corner at (x, y)
// on a bitmap's device context; what falls outside the bitmap is clipped.
// A hidden cursor draws nothing.
void DrawCursor(TDC dc, int x, int y, const TCursorImage& cursor);

// The screen kept between the ticks of a recording, so that a tick costs what
// changed: the source's grab (32 bits), brought up to date only where it may
// have changed, with the list of those places in 16 x 16 blocks. The picture
// for the encoder is that grab with the cursor drawn in: the pixels under
// the cursor are kept aside and put back before the next read, so between
// ticks the grab is the screen without the cursor (a second screen-sized
// copy would cost its memory and a copy of every change).
//
// The source's changes are a hint. Whatever it reports, every tick also
// has it read one band of the screen again (recheck), the bands in turn, and
// report what of it differs, so a change the source missed is in the picture
// at most kRecheckTicks ticks later; a band that did not change costs a read
// and a compare.
class TScreenFrame {
public:
    static constexpr int kRecheckTicks = 32;

    // Forgets what is kept: the next Grab reads and reports the whole screen.
    void Reset();
    // Whether the picture is kept, from the next Grab on. A caller that makes
    // its own picture from the grab (a screen scaled to fit the encoder)
    // turns it off: Picture is then empty, the grab never holds the cursor,
    // and the cursor only counts in Changed, for the caller to draw.
    void SetPictureKept(bool kept) { FPictureKept = kept; }
    // Reads the screen's size once and what may have changed on it from the
    // screen's device context. A new size starts afresh.
    void Grab(TDC screen);
    // Puts the cursor into the picture at pos (its image's top-left); the
    // blocks under its old and new places count as changed.
    void DrawCursor(TPoint pos, const TCursorImage& cursor);
    // The picture for the encoder and where it may differ from the last one
    // Coded took; the whole picture after Reset or a new size. Valid until
    // the next Grab.
    TBitmap* Picture() { return FPictureKept ? &FGrab : &FNoPicture; }
    // The grab as the source left it: the screen, without the cursor unless
    // the picture is kept (then it is the picture until the next Grab).
    const TBitmap& Screen() const { return FGrab; }
    const std::vector<TRect>& Changed() const { return FChanged; }
    bool AllChanged() const { return FMap.All(); }
    // The encoder has taken the picture: changes count from it from now on.
    // Until then they add up, so a tick that fails loses none.
    void Coded();

    // The band of block rows that tick number tick reads again, for a screen
    // of this size.
    static TRect RecheckBand(int tick, int width, int height);

private:
    // Puts back what the cursor covers in the grab.
    void RemoveCursor();

    TBitmap FGrab;
    TBitmap FNoPicture;
    TBitmap FUnder;    // the grab's pixels under the cursor drawn into it
    TRect FUnderRect;  // where they go back; empty when nothing is drawn
    TDamageMap FMap;
    std::vector<TRect> FChanged;
    TRect FCursor;  // where the cursor is in the picture
    int FTick = 0;
    bool FFresh = true;
    bool FPictureKept = true;
};

}  // namespace vcl
