/*
 * Turns the memory of a stream buffer into pixels, cursor and damage, and keeps the newest frame
 * and cursor between buffers. ReadStreamBuffer checks offsets and sizes and returns pointers into
 * the buffer, not copies, so they must be used while that memory is valid. TNewestFrame::Offer
 * copies a frame in the stream's own layout and gathers what changed; TakeChanges converts those
 * places into a 32-bit bitmap and starts gathering anew. TStreamCursor remembers its last picture,
 * since an update may bring only a position.
 */
#include "streamframe.h"

#include <algorithm>
#include <cstring>

#include "draw.h"

namespace vcl {

// Gives the byte offset of blue, green, red and the fourth byte within a pixel. The x and A
// variants share an order; whether the fourth byte is alpha is for the caller to decide, as
// TStreamCursor::Update does.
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

void ConvertFrameRect(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride, TStreamPixels layout,
                      TBitmap& target, const TRect& rect) {
    // Clipped to the frame and to the bitmap, so neither side is accessed outside its bounds when
    // their sizes differ.
    const TRect r = IntersectRect(IntersectRect(rect, {0, 0, width, height}), BitmapRect(target));
    if (IsEmpty(r) || target.PixelFormat() != TPixelFormat::pf32bit) return;
    const TPixelOrder o = PixelOrder(layout);
    // With blue, green and red already in the bitmap's order, whole rows are copied, fourth byte
    // included; the other path writes 0 there.
    const bool same = o.B == 0 && o.G == 1 && o.R == 2;
    const int w = r.Width();
    for (int y = r.Top; y < r.Bottom; ++y) {
        const std::uint8_t* s = pixels + y * stride + static_cast<std::ptrdiff_t>(r.Left) * 4;
        std::uint8_t* d = target.ScanLine(y) + static_cast<std::ptrdiff_t>(r.Left) * 4;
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

void ConvertFrame(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride, TStreamPixels layout,
                  TBitmap& target) {
    ConvertFrameRect(pixels, width, height, stride, layout, target, {0, 0, width, height});
}

// A refused frame returns false before anything is changed, so the frame kept and its gathered
// changes stay as they were.
bool TNewestFrame::Offer(const std::uint8_t* pixels, std::size_t bytes, int width, int height, std::ptrdiff_t stride,
                         TStreamPixels layout, const std::vector<TRect>* damage) {
    if (!pixels || width <= 0 || height <= 0 || stride < static_cast<std::ptrdiff_t>(width) * 4) return false;
    // The last row needs only its pixels, not the whole stride.
    const std::size_t need = static_cast<std::size_t>(stride) * (height - 1) + static_cast<std::size_t>(width) * 4;
    // For 100 x 3 pixels with a stride of 448 the need is 448 * 2 + 400 = 1296 bytes.
    if (bytes < need) return false;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // Damage is relative to an earlier frame, so it is used only if one of the same size and
    // layout is kept. A null damage pointer means a full copy; an empty list still has this
    // frame's band compared.
    const bool follows = damage && HasFrame() && width == FWidth && height == FHeight && layout == FLayout;
    if (follows) {
        // Damage only narrows the compare: inside it, and inside this frame's
        // band whatever it says, what differs from the frame kept is copied
        // and counts as changed; nothing else is looked at.
        TDamageMap look;
        look.Reset(width, height);
        for (const TRect& r : *damage) look.Add(r);
        look.Add(BlockBand(FBand++, kRecheckFrames, width, height));
        // The kept frame is passed from its first pixel, while the source pointer is already moved
        // to the corner of r.
        for (const TRect& r : look.Rects())
            CopyChangedRows(FPixels.data(), static_cast<std::ptrdiff_t>(row),
                            pixels + r.Top * stride + static_cast<std::ptrdiff_t>(r.Left) * 4, stride, r, FChanged);
    } else {
        // Rows are kept without padding, which is why CopyTo and TakeChanges use FWidth * 4 as the
        // stride.
        FPixels.resize(row * height);
        if (stride == static_cast<std::ptrdiff_t>(row)) {
            std::memcpy(FPixels.data(), pixels, row * height);
        } else {
            for (int y = 0; y < height; ++y) std::memcpy(FPixels.data() + row * y, pixels + stride * y, row);
        }
        // The map must have the frame's size before later damage is added to it. If only the
        // layout changed, old marks may stay: FAll makes the next TakeChanges convert everything
        // and clear them.
        if (width != FWidth || height != FHeight) FChanged.Reset(width, height);
        FAll = true;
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

// Meant for one target bitmap: the changes are cleared once taken, so a second bitmap would miss
// them. A recheck of the whole bitmap, as TScreenFrame asks for when it starts afresh, converts
// the whole frame.
TScreenChanges TNewestFrame::TakeChanges(TBitmap& target, const TRect& recheck) {
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(FWidth) * 4;
    if (FAll || recheck == BitmapRect(target) || target.Width() != FWidth || target.Height() != FHeight) {
        CopyTo(target);
        FAll = false;
        FChanged.Clear();
        return {};
    }
    // The frames were checked as they came (a band each), against the
    // stream's own pixels: the tick's recheck would only read this copy.
    TScreenChanges changes{false, FChanged.Rects()};
    for (const TRect& r : changes.Rects) ConvertFrameRect(FPixels.data(), FWidth, FHeight, stride, FLayout, target, r);
    FChanged.Clear();
    return changes;
}

// The change marks and the band counter go together with the pixels, so nothing of the old frame
// is carried into the next Offer.
void TNewestFrame::Clear() { *this = TNewestFrame{}; }

void TStreamCursor::Update(std::uint32_t id, int x, int y, int hotX, int hotY,
                           const std::optional<TBitmapUpdate>& bitmap) {
    FId = id;
    FX = x;
    FY = y;
    // Id 0 hides the cursor but keeps its picture, so a later update with another id and no bitmap
    // can show it again.
    if (id == 0) return;
    FImage.HotX = hotX;
    FImage.HotY = hotY;
    if (!bitmap) return;
    const TBitmapUpdate& b = *bitmap;
    // This value means something only for a positive width and a sufficient stride; the condition
    // below tests both before comparing it with Bytes.
    const std::size_t need = b.Height > 0 ? static_cast<std::size_t>(b.Stride) * (b.Height - 1) +
                                                static_cast<std::size_t>(std::max(b.Width, 0)) * 4
                                          : 0;
    if (!b.Pixels || b.Width <= 0 || b.Height <= 0 || b.Stride < static_cast<std::ptrdiff_t>(b.Width) * 4 ||
        b.Bytes < need) {
        // An empty bitmap: the cursor has no picture now (hidden over this surface).
        FImage.Visible = false;
        // Size and pixel array are emptied together, so that Argb always matches Width * Height.
        FImage.Width = FImage.Height = 0;
        FImage.Argb.clear();
        return;
    }
    const TPixelOrder o = PixelOrder(b.Layout);
    const bool hasAlpha = b.Layout == TStreamPixels::BGRA || b.Layout == TStreamPixels::RGBA ||
                          b.Layout == TStreamPixels::ARGB || b.Layout == TStreamPixels::ABGR;
    FImage.Visible = true;
    FImage.Width = b.Width;
    FImage.Height = b.Height;
    FImage.Argb.assign(static_cast<std::size_t>(b.Width) * b.Height, 0);
    for (int y = 0; y < b.Height; ++y) {
        const std::uint8_t* s = b.Pixels + y * b.Stride;
        for (int x = 0; x < b.Width; ++x, s += 4) {
            // Layouts without alpha give an opaque cursor.
            const unsigned a = hasAlpha ? s[o.A] : 255;
            // Premultiplies with rounding, as DrawCursor expects: 200 at alpha 128 becomes (25600
            // + 127) / 255 = 100. The result never exceeds the alpha.
            auto pre = [a](unsigned c) { return (c * a + 127) / 255; };
            FImage.Argb[static_cast<std::size_t>(y) * b.Width + x] =
                a << 24 | pre(s[o.R]) << 16 | pre(s[o.G]) << 8 | pre(s[o.B]);
        }
    }
}

namespace {

// Copied rather than read through a cast pointer, because the address need not be aligned for a
// 32-bit value.
std::uint32_t U32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::int32_t I32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The bitmap at offset of a cursor area of size bytes. Anything that does not
// fit in the area (the header, the pixels the header claims) gives a bitmap
// without pixels, which hides the cursor rather than read past the area.
std::optional<TStreamCursor::TBitmapUpdate> ReadCursorBitmap(const TStreamBuffer& b, std::size_t offset) {
    // Two results must be kept apart: no value leaves the cursor's present picture in place, while
    // u returned without pixels makes Update hide it. The fields are filled only after the last
    // check.
    TStreamCursor::TBitmapUpdate u;
    if (offset > b.CursorSize || b.CursorSize - offset < kBitmapMetaBytes) return u;
    const std::uint8_t* bm = b.Cursor + offset;
    const std::uint32_t format = U32(bm), w = U32(bm + 4), h = U32(bm + 8), pixels = U32(bm + 16);
    const std::int32_t stride = I32(bm + 12);
    if (format == 0) return std::nullopt;  // no new bitmap in this buffer
    const std::optional<TStreamPixels> layout = b.LayoutOf ? b.LayoutOf(format) : std::nullopt;
    // Pixels at an offset inside the bitmap's header (0 among them) mean none.
    const std::size_t room = b.CursorSize - offset;
    // A negative stride is refused here too, since w * 4 is positive; the 64-bit compare keeps a
    // huge w from wrapping.
    if (!layout || pixels < kBitmapMetaBytes || pixels > room || w == 0 || h == 0 ||
        static_cast<std::int64_t>(stride) < static_cast<std::int64_t>(w) * 4)
        return u;
    const std::size_t bytes = room - pixels;
    // stride < 2^31 and h < 2^32: no overflow in 64 bits.
    const std::uint64_t need = static_cast<std::uint64_t>(stride) * (h - 1) + static_cast<std::uint64_t>(w) * 4;
    if (need > bytes) return u;
    u.Layout = *layout;
    // The stride check bounds w * 4 below 2^31, so w fits an int.
    u.Width = static_cast<int>(w);
    u.Height = static_cast<int>(h);  // need <= bytes keeps h below 2^30
    u.Stride = stride;
    u.Pixels = bm + pixels;
    u.Bytes = bytes;
    return u;
}

}  // namespace

// Pixels, cursor and damage are read independently: a corrupted or empty chunk loses its pixels,
// but its cursor and damage are still reported.
TStreamContents ReadStreamBuffer(const TStreamBuffer& b) {
    TStreamContents c;
    if (b.Data && !b.Corrupted && b.ChunkSize > 0 && b.ChunkOffset < b.MaxSize && b.Width > 0 && b.Height > 0) {
        c.Pixels = b.Data + b.ChunkOffset;
        // Cut to the memory that exists: with MaxSize 1000, offset 200 and a chunk size of 900,
        // 800 bytes remain. Whether they cover a whole frame is tested in TNewestFrame::Offer.
        c.Bytes = std::min<std::size_t>(b.ChunkSize, b.MaxSize - b.ChunkOffset);
        c.Stride = b.ChunkStride > 0 ? b.ChunkStride : static_cast<std::ptrdiff_t>(b.Width) * 4;
    }
    if (b.Cursor && b.CursorSize >= kCursorMetaBytes) {
        const std::uint8_t* m = b.Cursor;
        TStreamCursorMeta cursor;
        cursor.Id = U32(m);
        cursor.X = I32(m + 8);
        cursor.Y = I32(m + 12);
        cursor.HotX = I32(m + 16);
        cursor.HotY = I32(m + 20);
        // An offset inside the cursor's own structure (0 among them): no new bitmap.
        const std::uint32_t bitmap = U32(m + 24);
        if (cursor.Id != 0 && bitmap >= kCursorMetaBytes) cursor.Bitmap = ReadCursorBitmap(b, bitmap);
        c.Cursor = cursor;
    }
    if (b.Damage) {
        // Set even if the list turns out empty, so that no damage can be told from no damage
        // information.
        c.HasDamage = true;
        // An incomplete record at the end is ignored.
        for (std::size_t at = 0; at + kRegionMetaBytes <= b.DamageSize; at += kRegionMetaBytes) {
            const std::uint8_t* r = b.Damage + at;
            // In 64 bits x + w cannot overflow. A region at x = -10 with width 50 is clipped to
            // 0..40, and one wholly outside the frame is dropped.
            const std::int64_t x = I32(r), y = I32(r + 4), w = U32(r + 8), h = U32(r + 12);
            if (w == 0 || h == 0) break;  // the end of the list
            const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
            const std::int64_t right = std::min<std::int64_t>(x + w, b.Width);
            const std::int64_t bottom = std::min<std::int64_t>(y + h, b.Height);
            if (right > left && bottom > top)
                c.Damage.push_back({static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                                    static_cast<int>(bottom)});
        }
    }
    return c;
}

TCursorImage TStreamCursor::Image() const {
    // A hidden cursor gives a default image, not the remembered one, which stays in FImage for
    // later.
    if (FId == 0 || !FImage.Visible) return TCursorImage{};
    return FImage;
}

}  // namespace vcl
