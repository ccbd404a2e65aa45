// Frames and cursor of a screen-cast stream, without a stream: the pixel
// layouts, the newest-frame rule, the cursor bitmap, and the reading of one
// buffer against the sizes the stream negotiated.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "streamframe.h"

using namespace vcl;

namespace {

struct Layout {
    TStreamPixels Id;
    const char* Name;
    const char* Bytes;  // what each of the four bytes holds, in memory order
};
const Layout kLayouts[] = {
    {TStreamPixels::BGRx, "BGRx", "bgrx"}, {TStreamPixels::BGRA, "BGRA", "bgra"},
    {TStreamPixels::RGBx, "RGBx", "rgbx"}, {TStreamPixels::RGBA, "RGBA", "rgba"},
    {TStreamPixels::xRGB, "xRGB", "xrgb"}, {TStreamPixels::ARGB, "ARGB", "argb"},
    {TStreamPixels::xBGR, "xBGR", "xbgr"}, {TStreamPixels::ABGR, "ABGR", "abgr"},
};

// Packs pixels (0xAARRGGBB) in a layout, rows stride bytes apart; the padding
// at each row's end is filled with junk that must never be read.
std::vector<std::uint8_t> Pack(const Layout& l, const std::vector<std::uint32_t>& px, int w, int h, int stride) {
    std::vector<std::uint8_t> out(static_cast<size_t>(stride) * h, 0xA5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = px[static_cast<size_t>(y) * w + x];
            for (int i = 0; i < 4; ++i) {
                std::uint8_t v = 0x5A;  // x: junk too
                switch (l.Bytes[i]) {
                    case 'a': v = static_cast<std::uint8_t>(c >> 24); break;
                    case 'r': v = static_cast<std::uint8_t>(c >> 16); break;
                    case 'g': v = static_cast<std::uint8_t>(c >> 8); break;
                    case 'b': v = static_cast<std::uint8_t>(c); break;
                }
                out[static_cast<size_t>(y) * stride + x * 4 + i] = v;
            }
        }
    return out;
}

// Six pixels where every channel differs from every other.
const std::vector<std::uint32_t> kPixels = {0x80102030, 0xFF405060, 0x00708090,
                                            0x40A0B0C0, 0xC0D0E0F0, 0x10FF0001};

}  // namespace

TEST(StreamFrame, EveryLayoutBecomesBlueGreenRedWithTheFourthByteZero) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.Name);
        const std::vector<std::uint8_t> src = Pack(l, kPixels, 3, 2, 16);  // 4 bytes of padding a row
        TBitmap target(3, 2, TPixelFormat::pf32bit);
        ConvertFrame(src.data(), 3, 2, 16, l.Id, target);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const std::uint32_t c = kPixels[static_cast<size_t>(y) * 3 + x];
                const std::uint8_t* d = target.ScanLine(y) + x * 4;
                EXPECT_EQ(d[0], c & 0xFF) << x << "," << y;
                EXPECT_EQ(d[1], c >> 8 & 0xFF) << x << "," << y;
                EXPECT_EQ(d[2], c >> 16 & 0xFF) << x << "," << y;
            }
        // The encoder's bitmap then goes to 24 bits with the same picture.
        target.SetPixelFormat(TPixelFormat::pf24bit);
        EXPECT_EQ(target.Pixel(2, 1), kPixels[5] & 0xFFFFFF);
        EXPECT_EQ(target.Pixel(0, 0), kPixels[0] & 0xFFFFFF);
    }
}

TEST(StreamFrame, ConversionCoversOnlyWhatBothPicturesHave) {
    const Layout& rgbx = kLayouts[2];
    const std::vector<std::uint8_t> src = Pack(rgbx, kPixels, 3, 2, 12);
    // A larger target keeps its own pixels outside the frame.
    TBitmap big(4, 3, TPixelFormat::pf32bit);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) big.SetPixel(x, y, 0x123456);
    ConvertFrame(src.data(), 3, 2, 12, rgbx.Id, big);
    EXPECT_EQ(big.Pixel(2, 1), kPixels[5] & 0xFFFFFF);
    EXPECT_EQ(big.Pixel(3, 0), 0x123456u);
    EXPECT_EQ(big.Pixel(0, 2), 0x123456u);
    // A smaller one takes the top-left part.
    TBitmap small(2, 1, TPixelFormat::pf32bit);
    ConvertFrame(src.data(), 3, 2, 12, rgbx.Id, small);
    EXPECT_EQ(small.Pixel(0, 0), kPixels[0] & 0xFFFFFF);
    EXPECT_EQ(small.Pixel(1, 0), kPixels[1] & 0xFFFFFF);
}

TEST(NewestFrame, OnlyWholeFramesAreTaken) {
    const std::vector<std::uint8_t> src = Pack(kLayouts[0], kPixels, 3, 2, 16);
    // The last row needs its pixels only: 16 + 12 bytes.
    struct Case {
        const char* What;
        const std::uint8_t* Pixels;
        size_t Bytes;
        int W, H, Stride;
        bool Taken;
    };
    const Case cases[] = {
        {"whole buffer", src.data(), src.size(), 3, 2, 16, true},
        {"last row without its padding", src.data(), 28, 3, 2, 16, true},
        {"one byte short", src.data(), 27, 3, 2, 16, false},
        {"no data", nullptr, 32, 3, 2, 16, false},
        {"no width", src.data(), src.size(), 0, 2, 16, false},
        {"no height", src.data(), src.size(), 3, 0, 16, false},
        {"stride shorter than a row", src.data(), src.size(), 3, 2, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TNewestFrame f;
        EXPECT_EQ(f.Offer(c.Pixels, c.Bytes, c.W, c.H, c.Stride, TStreamPixels::BGRx), c.Taken);
        EXPECT_EQ(f.HasFrame(), c.Taken);
        EXPECT_EQ(f.Serial(), c.Taken ? 1u : 0u);
    }
}

TEST(NewestFrame, TheNewestWinsAndStaysUntilANewerOne) {
    TNewestFrame f;
    TBitmap target(3, 2, TPixelFormat::pf32bit);
    target.SetPixel(1, 1, 0x00ABCD);
    f.CopyTo(target);  // nothing in yet: target untouched
    EXPECT_EQ(target.Pixel(1, 1), 0x00ABCDu);

    std::vector<std::uint8_t> first = Pack(kLayouts[0], kPixels, 3, 2, 12);
    ASSERT_TRUE(f.Offer(first.data(), first.size(), 3, 2, 12, TStreamPixels::BGRx));
    // The stream reuses its buffer: what was taken is a copy.
    std::memset(first.data(), 0, first.size());
    for (int grab = 0; grab < 3; ++grab) {  // a still screen: the same frame at every grab
        TBitmap t(3, 2, TPixelFormat::pf32bit);
        f.CopyTo(t);
        EXPECT_EQ(t.Pixel(1, 1), kPixels[4] & 0xFFFFFF);
    }
    // A refused buffer leaves the last good frame.
    EXPECT_FALSE(f.Offer(first.data(), 4, 3, 2, 12, TStreamPixels::BGRx));
    EXPECT_EQ(f.Serial(), 1u);

    std::vector<std::uint32_t> other(kPixels.rbegin(), kPixels.rend());
    const std::vector<std::uint8_t> second = Pack(kLayouts[3], other, 3, 2, 12);
    ASSERT_TRUE(f.Offer(second.data(), second.size(), 3, 2, 12, TStreamPixels::RGBA));
    EXPECT_EQ(f.Serial(), 2u);
    TBitmap t(3, 2, TPixelFormat::pf32bit);
    f.CopyTo(t);
    EXPECT_EQ(t.Pixel(0, 0), kPixels[5] & 0xFFFFFF);
    EXPECT_EQ(t.Pixel(2, 1), kPixels[0] & 0xFFFFFF);

    // The screen's size changes: the frame tells the new size.
    const std::vector<std::uint8_t> wide = Pack(kLayouts[0], kPixels, 6, 1, 24);
    ASSERT_TRUE(f.Offer(wide.data(), wide.size(), 6, 1, 24, TStreamPixels::BGRx));
    EXPECT_EQ(f.Width(), 6);
    EXPECT_EQ(f.Height(), 1);
    f.Clear();
    EXPECT_FALSE(f.HasFrame());
    EXPECT_EQ(f.Width(), 0);
}

TEST(StreamCursor, BitmapIsPremultipliedAndKeptUntilTheNextOne) {
    // 2 x 1 cursor, straight alpha: half-transparent white, opaque red.
    const std::vector<std::uint32_t> px = {0x80FFFFFF, 0xFFFF0000};
    for (const Layout& l : {kLayouts[1], kLayouts[3], kLayouts[5], kLayouts[7]}) {
        SCOPED_TRACE(l.Name);
        const std::vector<std::uint8_t> bytes = Pack(l, px, 2, 1, 8);
        TStreamCursor c;
        EXPECT_FALSE(c.Image().Visible);  // nothing known yet
        c.Update(7, 100, 50, 3, 4, TStreamCursor::TBitmapUpdate{l.Id, 2, 1, 8, bytes.data(), bytes.size()});
        TCursorImage img = c.Image();
        ASSERT_TRUE(img.Visible);
        EXPECT_EQ(img.Width, 2);
        EXPECT_EQ(img.Height, 1);
        EXPECT_EQ(img.HotX, 3);
        EXPECT_EQ(img.HotY, 4);
        ASSERT_EQ(img.Argb.size(), 2u);
        EXPECT_EQ(img.Argb[0], 0x80808080u);
        EXPECT_EQ(img.Argb[1], 0xFFFF0000u);
        EXPECT_EQ(c.Position().X, 100);
        EXPECT_EQ(c.Position().Y, 50);
        // Moves come without a bitmap: the picture stays.
        c.Update(7, 101, 52, 3, 4, std::nullopt);
        EXPECT_EQ(c.Image().Argb, img.Argb);
        EXPECT_EQ(c.Position().X, 101);
        // Id 0: no cursor on the stream now.
        c.Update(0, 0, 0, 0, 0, std::nullopt);
        EXPECT_FALSE(c.Image().Visible);
        // Back, still without a bitmap: the last picture again.
        c.Update(7, 5, 6, 3, 4, std::nullopt);
        EXPECT_TRUE(c.Image().Visible);
        // An empty bitmap: the cursor has no picture.
        c.Update(7, 5, 6, 3, 4, TStreamCursor::TBitmapUpdate{l.Id, 0, 0, 0, nullptr, 0});
        EXPECT_FALSE(c.Image().Visible);
    }
    // A layout without alpha gives an opaque cursor.
    const std::vector<std::uint8_t> bytes = Pack(kLayouts[0], px, 2, 1, 8);
    TStreamCursor c;
    c.Update(1, 0, 0, 0, 0, TStreamCursor::TBitmapUpdate{TStreamPixels::BGRx, 2, 1, 8, bytes.data(), bytes.size()});
    EXPECT_EQ(c.Image().Argb[0], 0xFFFFFFFFu);
    // A bitmap whose bytes run short is not read.
    c.Update(1, 0, 0, 0, 0, TStreamCursor::TBitmapUpdate{TStreamPixels::BGRx, 2, 1, 8, bytes.data(), 7});
    EXPECT_FALSE(c.Image().Visible);
}

// ---- one buffer of the stream, read against the sizes it negotiated

namespace {

// Little-endian fields into a metadata area, as the stream library lays them out.
void Put32(std::vector<std::uint8_t>& area, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) area.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint32_t kFormatBGRA = 12, kFormatUnknown = 99;
std::optional<TStreamPixels> TestLayoutOf(std::uint32_t format) {
    if (format == kFormatBGRA) return TStreamPixels::BGRA;
    return std::nullopt;
}

struct CursorArea {
    std::uint32_t BitmapAt = kCursorMetaBytes;  // spa_meta_cursor.bitmap_offset
    std::uint32_t Format = kFormatBGRA;
    std::uint32_t W = 2, H = 2;
    std::int32_t Stride = 8;
    std::uint32_t PixelsAt = kBitmapMetaBytes;  // spa_meta_bitmap.offset
    std::uint32_t Id = 5;
};

// A cursor area of exactly size bytes (the negotiated size: reading past it
// is caught by the address sanitizer), the bitmap's pixels numbered 1, 2, ...
std::vector<std::uint8_t> MakeCursorArea(const CursorArea& c, std::size_t size) {
    std::vector<std::uint8_t> area(size, 0);
    if (size < kCursorMetaBytes) return area;
    Put32(area, 0, c.Id);
    Put32(area, 8, 40);   // position
    Put32(area, 12, 30);
    Put32(area, 16, 3);   // hot spot
    Put32(area, 20, 4);
    Put32(area, 24, c.BitmapAt);
    if (c.BitmapAt >= kCursorMetaBytes && c.BitmapAt + kBitmapMetaBytes <= size) {
        Put32(area, c.BitmapAt, c.Format);
        Put32(area, c.BitmapAt + 4, c.W);
        Put32(area, c.BitmapAt + 8, c.H);
        Put32(area, c.BitmapAt + 12, static_cast<std::uint32_t>(c.Stride));
        Put32(area, c.BitmapAt + 16, c.PixelsAt);
        for (std::size_t i = std::size_t{c.BitmapAt} + c.PixelsAt, n = 1; i < size; ++i, ++n)
            area[i] = static_cast<std::uint8_t>(n);
    }
    return area;
}

TStreamContents ReadCursor(const std::vector<std::uint8_t>& area) {
    TStreamBuffer b;
    b.Width = 64;
    b.Height = 48;
    b.Cursor = area.data();
    b.CursorSize = area.size();
    b.LayoutOf = TestLayoutOf;
    return ReadStreamBuffer(b);
}

}  // namespace

TEST(StreamBuffer, CursorBitmapIsReadOnlyInsideTheNegotiatedArea) {
    const std::size_t whole = kCursorMetaBytes + kBitmapMetaBytes + 2 * 2 * 4;  // a 2 x 2 bitmap, rows packed
    enum Outcome { Pixels, Hidden, Kept };  // a bitmap with pixels, one without (hidden), none (the last stays)
    struct Case {
        const char* What;
        CursorArea Area;
        std::size_t Size;
        Outcome Expect;
    };
    const std::uint32_t huge = 0xFFFFFFFFu;
    const Case cases[] = {
        {"the whole bitmap", {}, whole, Pixels},
        {"a larger area than needed", {}, whole + 100, Pixels},
        {"odd stride", {.Stride = 9}, whole + 2, Pixels},
        {"odd stride, the last row without its padding", {.Stride = 9}, whole + 1, Pixels},
        {"bitmap larger than the area", {.H = 3}, whole, Hidden},
        {"odd stride one byte short", {.Stride = 9}, whole, Hidden},
        {"bitmap header past the end", {.BitmapAt = static_cast<std::uint32_t>(whole)}, whole, Hidden},
        {"bitmap header across the end", {.BitmapAt = static_cast<std::uint32_t>(whole - 10)}, whole, Hidden},
        {"bitmap offset far past the end", {.BitmapAt = huge}, whole, Hidden},
        {"pixels past the end", {.PixelsAt = static_cast<std::uint32_t>(whole)}, whole, Hidden},
        {"pixels offset far past the end", {.PixelsAt = huge}, whole, Hidden},
        {"pixels inside the bitmap's header", {.PixelsAt = 4}, whole, Hidden},
        {"no pixels (offset 0)", {.PixelsAt = 0}, whole, Hidden},
        {"zero width", {.W = 0}, whole, Hidden},
        {"zero height", {.H = 0}, whole, Hidden},
        {"huge sizes", {.W = huge, .H = huge, .Stride = 0x7FFFFFFF}, whole, Hidden},
        {"huge height", {.W = 1, .H = 0x80000000u, .Stride = 4}, whole, Hidden},
        {"stride shorter than a row", {.Stride = 7}, whole, Hidden},
        {"negative stride", {.Stride = -8}, whole, Hidden},
        {"a format that is not 32-bit RGB", {.Format = kFormatUnknown}, whole, Hidden},
        {"format 0: no new bitmap", {.Format = 0}, whole, Kept},
        {"bitmap offset 0: no new bitmap", {.BitmapAt = 0}, whole, Kept},
        {"bitmap offset inside the cursor's own fields", {.BitmapAt = 12}, whole, Kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::vector<std::uint8_t> area = MakeCursorArea(c.Area, c.Size);
        const TStreamContents got = ReadCursor(area);
        ASSERT_TRUE(got.Cursor);
        EXPECT_EQ(got.Cursor->Id, 5u);
        EXPECT_EQ(got.Cursor->X, 40);
        EXPECT_EQ(got.Cursor->Y, 30);
        EXPECT_EQ(got.Cursor->HotX, 3);
        EXPECT_EQ(got.Cursor->HotY, 4);
        ASSERT_EQ(got.Cursor->Bitmap.has_value(), c.Expect != Kept);
        if (c.Expect == Kept) continue;
        const TStreamCursor::TBitmapUpdate& u = *got.Cursor->Bitmap;
        if (c.Expect == Hidden) {
            EXPECT_EQ(u.Pixels, nullptr);
            continue;
        }
        ASSERT_NE(u.Pixels, nullptr);
        EXPECT_GE(u.Pixels, area.data());
        EXPECT_LE(u.Pixels + u.Bytes, area.data() + area.size());
        // Taken in, the second row starts one stride on: pixel (0, 1) is bytes stride+1 ... stride+4.
        TStreamCursor cursor;
        cursor.Update(got.Cursor->Id, got.Cursor->X, got.Cursor->Y, got.Cursor->HotX, got.Cursor->HotY,
                      got.Cursor->Bitmap);
        const TCursorImage img = cursor.Image();
        ASSERT_TRUE(img.Visible);
        ASSERT_EQ(img.Width, 2);
        ASSERT_EQ(img.Height, 2);
        const unsigned s = static_cast<unsigned>(c.Area.Stride);
        const unsigned a = s + 4, r = s + 3, g = s + 2, b = s + 1;  // BGRA bytes of (0, 1)
        auto pre = [a](unsigned v) { return (v * a + 127) / 255; };
        EXPECT_EQ(img.Argb[2], a << 24 | pre(r) << 16 | pre(g) << 8 | pre(b));
    }
}

TEST(StreamBuffer, CursorAreaShorterThanItsFieldsOrWithoutACursor) {
    // Shorter than the cursor's own fields: nothing is read.
    EXPECT_FALSE(ReadCursor(std::vector<std::uint8_t>(kCursorMetaBytes - 1, 0xFF)).Cursor);
    // No cursor on the picture (id 0): a bitmap beside it is not looked at.
    CursorArea none;
    none.Id = 0;
    const TStreamContents got = ReadCursor(MakeCursorArea(none, 200));
    ASSERT_TRUE(got.Cursor);
    EXPECT_EQ(got.Cursor->Id, 0u);
    EXPECT_FALSE(got.Cursor->Bitmap);
    // A buffer without cursor metadata.
    TStreamBuffer b;
    EXPECT_FALSE(ReadStreamBuffer(b).Cursor);
}

TEST(StreamBuffer, PictureIsTheChunkInsideTheMappedData) {
    std::vector<std::uint8_t> data(1000);
    struct Case {
        const char* What;
        bool Mapped;
        std::uint32_t Offset, Size;
        std::int32_t Stride;
        bool Corrupted;
        int Width;
        std::ptrdiff_t Bytes;  // -1: no picture
        std::ptrdiff_t WantStride;
    };
    const Case cases[] = {
        {"the chunk", true, 100, 400, 40, false, 8, 400, 40},
        {"rows packed (no stride)", true, 0, 400, 0, false, 8, 400, 32},
        {"a chunk running past the data: cut to it", true, 900, 400, 40, false, 8, 100, 40},
        {"not mapped", false, 0, 400, 40, false, 8, -1, 0},
        {"corrupted", true, 0, 400, 40, true, 8, -1, 0},
        {"an empty chunk", true, 0, 0, 40, false, 8, -1, 0},
        {"offset past the data", true, 1000, 400, 40, false, 8, -1, 0},
        {"no picture size yet", true, 0, 400, 40, false, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TStreamBuffer b;
        b.Width = c.Width;
        b.Height = 10;
        b.Data = c.Mapped ? data.data() : nullptr;
        b.MaxSize = data.size();
        b.ChunkOffset = c.Offset;
        b.ChunkSize = c.Size;
        b.ChunkStride = c.Stride;
        b.Corrupted = c.Corrupted;
        const TStreamContents got = ReadStreamBuffer(b);
        if (c.Bytes < 0) {
            EXPECT_EQ(got.Pixels, nullptr);
            continue;
        }
        EXPECT_EQ(got.Pixels, data.data() + c.Offset);
        EXPECT_EQ(static_cast<std::ptrdiff_t>(got.Bytes), c.Bytes);
        EXPECT_EQ(got.Stride, c.WantStride);
    }
}

TEST(StreamBuffer, DamageRegionsAreClippedToThePictureAndEndAtTheFirstEmptyOne) {
    auto region = [](std::vector<std::uint8_t>& area, std::size_t i, std::int32_t x, std::int32_t y, std::uint32_t w,
                     std::uint32_t h) {
        Put32(area, i * kRegionMetaBytes, static_cast<std::uint32_t>(x));
        Put32(area, i * kRegionMetaBytes + 4, static_cast<std::uint32_t>(y));
        Put32(area, i * kRegionMetaBytes + 8, w);
        Put32(area, i * kRegionMetaBytes + 12, h);
    };
    // Five regions and a half one in the area; the fourth is empty and ends the list.
    std::vector<std::uint8_t> area(5 * kRegionMetaBytes + 8, 0xEE);
    region(area, 0, 10, 20, 30, 5);                // inside
    region(area, 1, -5, 40, 0xFFFFFFF0u, 100);     // across the corner, huge: clipped
    region(area, 2, 100, 100, 4, 4);               // outside the 64 x 48 picture: dropped
    region(area, 3, 1, 1, 0, 7);                   // the end
    region(area, 4, 2, 2, 2, 2);                   // after the end: not read
    TStreamBuffer b;
    b.Width = 64;
    b.Height = 48;
    b.Damage = area.data();
    b.DamageSize = area.size();
    const TStreamContents got = ReadStreamBuffer(b);
    EXPECT_TRUE(got.HasDamage);
    ASSERT_EQ(got.Damage.size(), 2u);
    EXPECT_EQ(got.Damage[0], (TRect{10, 20, 40, 25}));
    EXPECT_EQ(got.Damage[1], (TRect{0, 40, 64, 48}));

    // The area's end ends the list too, also in the middle of a region.
    std::vector<std::uint8_t> cut(kRegionMetaBytes + 12, 0);
    region(cut, 0, 0, 0, 8, 8);
    Put32(cut, kRegionMetaBytes + 8, 0x01010101);  // a region's width without its height
    b.Damage = cut.data();
    b.DamageSize = cut.size();
    EXPECT_EQ(ReadStreamBuffer(b).Damage, std::vector<TRect>{(TRect{0, 0, 8, 8})});

    // No damage metadata: the whole picture may have changed.
    b.Damage = nullptr;
    b.DamageSize = 0;
    EXPECT_FALSE(ReadStreamBuffer(b).HasDamage);
}

// Frames with the stream's damage: only what the damage covers (and one band
// per frame, whatever it says) is looked at, and of that only what differs
// counts as changed; a change outside a wrong report still comes in within
// one round of bands; frames without damage, or of a new size, are whole.
namespace {

struct TStreamFixture {
    static constexpr int W = 40, H = 70, Stride = W * 4 + 8;
    std::vector<std::uint32_t> Px = std::vector<std::uint32_t>(static_cast<std::size_t>(W) * H);
    TNewestFrame Frame;
    TBitmap Target{W, H, TPixelFormat::pf32bit};
    TStreamFixture() {
        for (int i = 0; i < W * H; ++i) Px[static_cast<std::size_t>(i)] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    }
    bool Offer(const std::vector<TRect>* damage) {
        const std::vector<std::uint8_t> b = Pack(kLayouts[2], Px, W, H, Stride);  // RGBx: converted, not copied
        return Frame.Offer(b.data(), b.size(), W, H, Stride, TStreamPixels::RGBx, damage);
    }
    void Set(int x, int y, std::uint32_t rgb) { Px[static_cast<std::size_t>(y) * W + x] = 0xFF000000u | rgb; }
    bool Shows(int x, int y) const { return Target.Pixel(x, y) == (Px[static_cast<std::size_t>(y) * W + x] & 0xFFFFFF); }
};

bool Covers(const TScreenChanges& c, int x, int y) {
    if (c.All) return true;
    for (const TRect& r : c.Rects)
        if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return true;
    return false;
}

}  // namespace

TEST(NewestFrame, DamageNarrowsWhatIsCopiedAndAWrongReportIsMendedByTheBands) {
    TStreamFixture s;
    const TRect none{0, 0, 0, 0};
    ASSERT_TRUE(s.Offer(nullptr));
    EXPECT_TRUE(s.Frame.TakeChanges(s.Target, none).All) << "the first frame is whole";
    for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x) ASSERT_TRUE(s.Shows(x, y));

    // Reported: one pixel inside a damage rectangle that spans much more;
    // unreported: a pixel in the last block row.
    s.Set(20, 20, 0x123456);
    s.Set(39, 69, 0x654321);
    const std::vector<TRect> damage = {{0, 16, 40, 48}};
    ASSERT_TRUE(s.Offer(&damage));
    TScreenChanges c = s.Frame.TakeChanges(s.Target, none);
    EXPECT_FALSE(c.All);
    EXPECT_TRUE(s.Shows(20, 20));
    EXPECT_TRUE(Covers(c, 20, 20));
    EXPECT_FALSE(Covers(c, 5, 40)) << "damaged but the same: not changed";
    EXPECT_FALSE(Covers(c, 39, 69));
    EXPECT_FALSE(s.Shows(39, 69)) << "the report missed it";

    // Frames go on with no damage at all: the bands find it.
    int frames = 1;
    bool seen = false;
    const std::vector<TRect> nothing;
    for (; frames <= TNewestFrame::kRecheckFrames && !seen; ++frames) {
        ASSERT_TRUE(s.Offer(&nothing));
        c = s.Frame.TakeChanges(s.Target, none);
        seen = Covers(c, 39, 69);
        EXPECT_EQ(seen, s.Shows(39, 69));
    }
    EXPECT_TRUE(seen);
    for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x) ASSERT_TRUE(s.Shows(x, y)) << x << "," << y;

    // Changes add up over frames between two takes; a tick's recheck adds
    // nothing (the frames were checked as they came).
    s.Set(0, 0, 0x111111);
    const std::vector<TRect> first = {{0, 0, 1, 1}};
    ASSERT_TRUE(s.Offer(&first));
    s.Set(30, 50, 0x222222);
    const std::vector<TRect> second = {{30, 50, 31, 51}};
    ASSERT_TRUE(s.Offer(&second));
    c = s.Frame.TakeChanges(s.Target, {0, 64, 40, 70});
    EXPECT_TRUE(Covers(c, 0, 0) && Covers(c, 30, 50));
    EXPECT_FALSE(Covers(c, 10, 64));
    for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x) ASSERT_TRUE(s.Shows(x, y)) << x << "," << y;
}

TEST(NewestFrame, FramesWithoutDamageOrOfANewSizeAreWhole) {
    TStreamFixture s;
    const std::vector<TRect> damage = {{0, 0, 1, 1}};
    ASSERT_TRUE(s.Offer(&damage));
    EXPECT_TRUE(s.Frame.TakeChanges(s.Target, {}).All) << "damage on the first frame is not enough";
    ASSERT_TRUE(s.Offer(&damage));
    EXPECT_FALSE(s.Frame.TakeChanges(s.Target, {}).All);
    ASSERT_TRUE(s.Offer(nullptr));
    EXPECT_TRUE(s.Frame.TakeChanges(s.Target, {}).All) << "a frame without damage";
    EXPECT_TRUE(s.Frame.TakeChanges(s.Target, {0, 0, s.W, s.H}).All) << "a recheck of everything";

    const std::vector<std::uint8_t> small = Pack(kLayouts[2], s.Px, 20, 10, 80);
    ASSERT_TRUE(s.Frame.Offer(small.data(), small.size(), 20, 10, 80, TStreamPixels::RGBx, &damage));
    TBitmap smaller(20, 10, TPixelFormat::pf32bit);
    EXPECT_TRUE(s.Frame.TakeChanges(smaller, {}).All) << "a new size";
    EXPECT_EQ(smaller.Pixel(19, 9), s.Px[9 * 20 + 19] & 0xFFFFFF);  // packed 20 wide
}
