// Frames and cursor of a screen-cast stream, without a stream: the pixel
// layouts, the newest-frame rule and the cursor bitmap.
#include <gtest/gtest.h>

#include <cstring>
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
