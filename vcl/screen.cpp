/*
 * Answers screen queries from the backend's capture source, copies and blends pixels, and keeps
 * the picture a recording updates from tick to tick. A device context without Pixels stands for
 * the screen, so copying from one turns into a grab, while drawing on one throws. For the kept
 * picture a tick calls Grab, then DrawCursor, then Coded once the picture has been used. Damage
 * gathers in FMap until Coded clears it, and FUnder holds the pixels hidden by the cursor, so that
 * the next Grab can put them back first.
 */
#include "screen.h"

#include <algorithm>

#include "capture.h"

#include "draw.h"
#include "forms.h"
#include "sysutils.h"

namespace vcl {

namespace {
TDeviceContext GScreenDC(nullptr);
int GScreenDCs = 0;
}  // namespace

int ScreenMetric(TScreenMetric metric) {
    TPoint size = Backend().Capture().ScreenSize();
    return metric == TScreenMetric::smCxScreen ? size.X : size.Y;
}

// Callers all get the same address, so a get only raises the count.
TDC GetScreenDC() {
    ++GScreenDCs;
    return &GScreenDC;
}

// Another device context, or one release too many, changes nothing, so the count cannot fall below
// zero.
void ReleaseScreenDC(TDC dc) {
    if (dc == &GScreenDC && GScreenDCs > 0) --GScreenDCs;
}

int ScreenDCsInUse() { return GScreenDCs; }

void SetCaptureEnded(std::function<void(const std::string& why)> handler) {
    // Without a backend (gone before the last form) nobody is listening.
    if (!handler && !HasBackend()) return;
    ICaptureSource& capture = Backend().Capture();
    if (!handler) {
        capture.OnEnded = nullptr;
        return;
    }
    // Application is looked up when the capture ends, not when the handler is set, so the handler
    // is called directly if there is no application by then.
    capture.OnEnded = [handler = std::move(handler)](const std::string& why) {
        if (Application)
            Application->Dispatch([&] { handler(why); });
        else
            handler(why);
    };
}

// Only the top-left corner of dest counts; the size comes from sourceRect. With dest starting at
// (10, 20) and a 100 x 50 source, the target area is (10, 20) to (110, 70).
void TCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect) {
    if (!Handle || !Handle->Pixels || !source || !source->Handle)
        throw Exception("Canvas does not allow drawing");
    TBitmap& target = *Handle->Pixels;
    if (source->Handle->Pixels) {
        vcl::CopyRect(target, {dest.Left, dest.Top, dest.Left + sourceRect.Width(), dest.Top + sourceRect.Height()},
                      *source->Handle->Pixels, sourceRect.Left, sourceRect.Top);
        return;
    }
    if (IsEmpty(sourceRect)) return;
    // The whole screen onto a whole 32-bit bitmap of its size: grab straight in.
    if (sourceRect.Left == 0 && sourceRect.Top == 0 && dest.Left == 0 && dest.Top == 0 &&
        sourceRect.Right == target.Width() && sourceRect.Bottom == target.Height() &&
        dest.Right == target.Width() && dest.Bottom == target.Height() &&
        target.PixelFormat() == TPixelFormat::pf32bit) {
        Backend().Capture().Grab(target);
        return;
    }
    // The grab starts at the screen's origin, so the bitmap must reach to the far corner of
    // sourceRect: for (100, 50) to (300, 200) it is 300 x 200, of which the part from (100, 50) on
    // is copied.
    TBitmap grab(sourceRect.Right, sourceRect.Bottom, TPixelFormat::pf32bit);
    Backend().Capture().Grab(grab);
    vcl::CopyRect(target, {dest.Left, dest.Top, dest.Left + sourceRect.Width(), dest.Top + sourceRect.Height()}, grab,
                  sourceRect.Left, sourceRect.Top);
}

TCanvas* TCanvasBitmap::Canvas() {
    if (!FCanvas) {
        FDC = std::make_unique<TDeviceContext>(this);
        FCanvas = std::make_unique<TCanvas>(FDC.get());
    }
    return FCanvas.get();
}

TCursorImage CurrentCursor() { return Backend().Capture().CursorImage(); }

TPoint CurrentCursorPos() { return Backend().Capture().CursorPos(); }

void DrawCursor(TDC dc, int x, int y, const TCursorImage& cursor) {
    if (!dc || !dc->Pixels) throw Exception("Canvas does not allow drawing");
    if (!cursor.Visible) return;
    TBitmap& target = *dc->Pixels;
    TRect r = IntersectRect({x, y, x + cursor.Width, y + cursor.Height}, BitmapRect(target));
    // The loop indexes Argb by Width and Height, so an image with fewer pixels than they claim is
    // not drawn.
    if (cursor.Argb.size() < static_cast<std::size_t>(cursor.Width) * static_cast<std::size_t>(cursor.Height)) return;
    for (int py = r.Top; py < r.Bottom; ++py)
        for (int px = r.Left; px < r.Right; ++px) {
            std::uint32_t s = cursor.Argb[static_cast<std::size_t>(py - y) * cursor.Width + (px - x)];
            std::uint32_t a = s >> 24;
            // Only a pixel that is zero in alpha and colour is skipped; with alpha 0 and some
            // colour, the colour is still added to the target.
            if (a == 0 && (s & 0xFFFFFF) == 0) continue;
            std::uint32_t d = target.Pixel(px, py), out = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                std::uint32_t sc = (s >> shift) & 0xFF, dcv = (d >> shift) & 0xFF;
                // The colour already includes its alpha, so only the target is scaled: 100 at
                // alpha 128 over 200 gives 100 + (200 * 127 + 127) / 255 = 200. A colour larger
                // than its alpha can pass 255, hence the clamp below.
                std::uint32_t v = sc + (dcv * (255 - a) + 127) / 255;
                out |= (v > 255 ? 255 : v) << shift;
            }
            target.SetPixel(px, py, out);
        }
}

void TScreenFrame::Reset() {
    FFresh = true;
    FTick = 0;
}

TRect TScreenFrame::RecheckBand(int tick, int width, int height) {
    return BlockBand(tick, kRecheckTicks, width, height);
}

void TScreenFrame::Grab(TDC screen) {
    if (!screen || screen->Pixels) throw Exception("Canvas does not allow drawing");
    ICaptureSource& source = Backend().Capture();
    const TPoint size = source.ScreenSize();
    // The source reads into the screen as it was, without the cursor.
    RemoveCursor();
    if (size.X != FGrab.Width() || size.Y != FGrab.Height() || FGrab.PixelFormat() != TPixelFormat::pf32bit) {
        FGrab = TBitmap();  // the old screen goes before the new one is taken
        FGrab = TBitmap(size.X, size.Y, TPixelFormat::pf32bit);
        FFresh = true;
    }
    if (FFresh) {
        FMap.Reset(size.X, size.Y);
        FCursor = {};
        FTick = 0;
    }
    // A fresh grab rechecks everything and leaves FTick at 0, so the bands start with number 0 on
    // the following tick.
    const TRect recheck = FFresh ? BitmapRect(FGrab) : RecheckBand(FTick++, size.X, size.Y);
    FFresh = false;
    const TScreenChanges changes = source.GrabChanges(FGrab, recheck);
    if (changes.All) FMap.AddAll();
    for (const TRect& r : changes.Rects) FMap.Add(r);
    FMap.Add(FCursor);  // the screen shows again where the cursor was
}

void TScreenFrame::DrawCursor(TPoint pos, const TCursorImage& cursor) {
    // Kept even when the cursor is not drawn here, because the next Grab marks this place as
    // changed.
    FCursor = CursorRect(pos, cursor);
    FMap.Add(FCursor);
    // Changed() returns this snapshot, so it includes what Grab found only after DrawCursor has
    // run.
    FChanged = FMap.Rects();
    if (!FPictureKept) return;
    RemoveCursor();  // drawn twice in one tick: the first goes
    const TRect under = IntersectRect(FCursor, BitmapRect(FGrab));
    if (IsEmpty(under)) return;
    if (FUnder.Width() != under.Width() || FUnder.Height() != under.Height())
        FUnder = TBitmap(under.Width(), under.Height(), TPixelFormat::pf32bit);
    vcl::CopyRect(FUnder, {0, 0, under.Width(), under.Height()}, FGrab, under.Left, under.Top);
    // Set before the drawing, so that RemoveCursor can restore the pixels even if the drawing
    // throws.
    FUnderRect = under;
    TDeviceContext dc(&FGrab);
    vcl::DrawCursor(&dc, pos.X, pos.Y, cursor);
}

void TScreenFrame::RemoveCursor() {
    if (IsEmpty(FUnderRect)) return;
    vcl::CopyRect(FGrab, FUnderRect, FUnder, 0, 0);
    // The empty rectangle makes a second call do nothing, so stale pixels are not written over a
    // newer grab.
    FUnderRect = {};
}

void TScreenFrame::Coded() {
    FMap.Clear();
    FChanged.clear();
}

}  // namespace vcl
