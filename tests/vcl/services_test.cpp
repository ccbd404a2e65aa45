// Date formatting, file paths and the screen services used for the grab.
#include <gtest/gtest.h>

#include "datetime.h"
#include "headless.h"
#include "screen.h"

using namespace vcl;

namespace {

// In these formats mm is the month and nn the minutes, so swapping them would break the first row
// (01 and 59). Numbers are padded with zeros to the specifier's width: year 987 gives 0987 and 7
// ms gives 007. Quoted text is copied without its quotes, and its letters are not read as
// specifiers.
TEST(FormatDateTime, Specifiers) {
    struct Case {
        TLocalTime t;
        const char* format;
        const char* expected;
    } cases[] = {
        {{2024, 1, 31, 23, 59, 59, 123}, "yyyymmddhhnnsszzz", "20240131235959123"},
        {{2024, 2, 3, 4, 5, 6, 7}, "yyyymmddhhnnsszzz", "20240203040506007"},
        {{987, 12, 1, 0, 0, 0, 0}, "yyyymmddhhnnsszzz", "09871201000000000"},
        {{2024, 2, 3, 4, 5, 6, 70}, "yy-mm-dd hh:nn:ss.zzz", "24-02-03 04:05:06.070"},
        {{2024, 2, 3, 4, 5, 6, 7}, "'yyyy' \"mm\" yyyy", "yyyy mm 2024"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.t), c.expected) << c.format;
}

// The cut comes after the last slash, backslash or drive colon, so a file name can be appended
// directly. A bare name has no path and gives an empty string.
TEST(ExtractFilePath, KeepsTheTrailingSeparator) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/opt/meva/mevascreenvideo", "/opt/meva/"},
        {"C:\\Program Files\\Meva\\MevaScreenVideo.exe", "C:\\Program Files\\Meva\\"},
        {"C:MevaScreenVideo.exe", "C:"},
        {"/rec", "/"},
        {"mevascreenvideo", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractFilePath(c.in), c.out) << c.in;
}

// Each test gets a fresh headless backend. SetBackend receives only a pointer to the member, so
// TearDown takes it out again before the fixture is destroyed.
class Screen : public ::testing::Test {
protected:
    void SetUp() override { SetBackend(&hl); }
    void TearDown() override { SetBackend(nullptr); }
    THeadlessBackend hl;
};

TEST_F(Screen, MetricsAndDeviceContextCounting) {
    hl.SetScreenSize(64, 48);
    EXPECT_EQ(ScreenMetric(TScreenMetric::smCxScreen), 64);
    EXPECT_EQ(ScreenMetric(TScreenMetric::smCyScreen), 48);
    // Counted relative to the start, so the test does not depend on the count being zero here.
    const int before = ScreenDCsInUse();
    TDC a = GetScreenDC();
    TDC b = GetScreenDC();
    EXPECT_EQ(ScreenDCsInUse(), before + 2);
    ReleaseScreenDC(a);
    ReleaseScreenDC(b);
    EXPECT_EQ(ScreenDCsInUse(), before);
}

TEST_F(Screen, BlockCopyFromTheScreenIsPixelForPixel) {
    hl.SetScreenSize(64, 48);
    // Held until after the loop, because the screen canvas draws from it in both cases.
    TDC dc = GetScreenDC();
    TCanvas screen(dc);
    struct Case {
        TRect dest, src;
    } cases[] = {
        {{0, 0, 64, 48}, {0, 0, 64, 48}},   // the whole screen
        {{2, 3, 12, 13}, {20, 10, 30, 20}}, // a part, elsewhere
    };
    for (const Case& c : cases) {
        TCanvasBitmap bitmap;
        bitmap.SetWidth(64);
        bitmap.SetHeight(48);
        // No format was set: a new bitmap is expected to be 32-bit.
        EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf32bit);
        // Both rectangles have the same size, so nothing is scaled; in the second case target
        // pixel 2,3 comes from screen pixel 20,10.
        bitmap.Canvas()->CopyRect(c.dest, &screen, c.src);
        for (int y = 0; y < c.dest.Height(); ++y) {
            for (int x = 0; x < c.dest.Width(); ++x) {
                ASSERT_EQ(bitmap.Pixel(c.dest.Left + x, c.dest.Top + y),
                          hl.ScreenImage.Pixel(c.src.Left + x, c.src.Top + y))
                    << x << "," << y;
            }
        }
        // Only the second case leaves pixel 0,0 outside the target.
        if (c.dest.Left > 0) {
            EXPECT_EQ(bitmap.Pixel(0, 0), 0u) << "outside the copy stays black";
        }
        // 24 bits keeps the picture.
        std::uint32_t before = bitmap.Pixel(c.dest.Left + 1, c.dest.Top + 1);
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        EXPECT_EQ(bitmap.Pixel(c.dest.Left + 1, c.dest.Top + 1), before);
    }
    ReleaseScreenDC(dc);
}

// A solid w by h block of one colour, not an arrow shape.
TCursorImage Arrow(int w, int h, std::uint32_t argb) {
    TCursorImage c;
    c.Visible = true;
    c.Width = w;
    c.Height = h;
    // Off zero on purpose: DrawCursor takes the top-left corner, and subtracting the hot spot as
    // well would leave 9 visible pixels instead of 16 at 0,0.
    c.HotX = 1;
    c.HotY = 1;
    c.Argb.assign(static_cast<std::size_t>(w) * h, argb);
    return c;
}

// The counts are columns times rows left on the bitmap: at -2,-3 two columns and one row remain,
// so 2; at 8,6 two by two, so 4.
TEST_F(Screen, CursorIsDrawnAtItsTopLeftAndClippedAtTheEdges) {
    struct Case {
        int x, y;
        int inside;  // pixels of the 4 x 4 cursor that land on the 10 x 8 bitmap
    } cases[] = {{0, 0, 16}, {8, 2, 8}, {2, 6, 8}, {8, 6, 4}, {9, 7, 1}, {10, 0, 0}, {-2, -3, 2}, {-4, 0, 0}};
    for (const Case& c : cases) {
        TCanvasBitmap bitmap;
        bitmap.SetWidth(10);
        bitmap.SetHeight(8);
        DrawCursor(bitmap.Canvas()->Handle, c.x, c.y, Arrow(4, 4, 0xFFFFFFFF));
        int white = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                bool on = x >= c.x && x < c.x + 4 && y >= c.y && y < c.y + 4;
                EXPECT_EQ(bitmap.Pixel(x, y), on ? 0xFFFFFFu : 0u) << c.x << "," << c.y << " at " << x << "," << y;
                white += on;
            }
        // A second check, against the hand-written count rather than the formula above.
        EXPECT_EQ(white, c.inside);
    }
}

// Each channel is the cursor's value plus the background scaled by 255 minus alpha, over 255. In
// the additive row red is 255 + 16 = 271, which must stop at 255 and not carry into a neighbour.
TEST_F(Screen, CursorBlendsPremultipliedAlpha) {
    struct Case {
        std::uint32_t cursor, under, expected;
    } cases[] = {
        {0xFF102030, 0xFFFFFF, 0x102030},  // opaque
        {0x00000000, 0x405060, 0x405060},  // transparent
        {0x80404040, 0xFFFFFF, 0xBFBFBF},  // half: 0x40 + 0xFF * 127 / 255
        {0x00FFFFFF, 0x102030, 0xFFFFFF},  // additive (inverting cursors): saturates
    };
    for (const Case& c : cases) {
        TCanvasBitmap bitmap;
        bitmap.SetWidth(1);
        bitmap.SetHeight(1);
        bitmap.SetPixel(0, 0, c.under);
        DrawCursor(bitmap.Canvas()->Handle, 0, 0, Arrow(1, 1, c.cursor));
        EXPECT_EQ(bitmap.Pixel(0, 0), c.expected) << std::hex << c.cursor;
    }
    TCanvasBitmap bitmap;
    bitmap.SetWidth(2);
    bitmap.SetHeight(2);
    // Opaque white, so a pixel still black can only mean that Visible was respected.
    TCursorImage hidden = Arrow(2, 2, 0xFFFFFFFF);
    hidden.Visible = false;
    DrawCursor(bitmap.Canvas()->Handle, 0, 0, hidden);
    EXPECT_EQ(bitmap.Pixel(0, 0), 0u);
}

}  // namespace

// The grab's conversion to 24 bits: every pixel kept, the row padding left 0,
// at widths with and without padding and with one pixel per row.
TEST(Bitmap, ThirtyTwoToTwentyFourBitsKeepsEveryPixel) {
    // Of these widths only 4 makes 3 * w a multiple of four; the others fall short by 1, 2, 3, 1
    // and 1 bytes.
    for (const int w : {1, 2, 3, 4, 5, 17}) {
        TBitmap b(w, 3, TPixelFormat::pf32bit);
        std::uint32_t seed = 12345u + static_cast<std::uint32_t>(w);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w; ++x) {
                // Unsigned arithmetic wraps by definition, so each width gets the same pixels on
                // every run.
                seed = seed * 1103515245u + 12345u;
                b.SetPixel(x, y, seed >> 8);
                // Set after SetPixel so that the junk stays; it must not leak into the 24-bit
                // colours.
                b.ScanLine(y)[4 * x + 3] = static_cast<std::uint8_t>(seed);  // whatever the grab left there
            }
        // Taken before the conversion, which changes the bitmap in place.
        const TBitmap before = b;
        b.SetPixelFormat(TPixelFormat::pf24bit);
        ASSERT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
        ASSERT_EQ(b.Width(), w);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < w; ++x) EXPECT_EQ(b.Pixel(x, y), before.Pixel(x, y)) << w << " " << x << "," << y;
            // Starts at the first byte after the last pixel and does not run when the row has no
            // padding.
            for (std::ptrdiff_t i = 3 * w; i < b.RowBytes(); ++i) EXPECT_EQ(b.ScanLine(y)[i], 0) << w;
        }
    }
}
