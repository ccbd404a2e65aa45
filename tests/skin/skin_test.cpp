/*
 * Checks the pictures that SkinPicture returns by name, and the bytes of the application icon. The
 * skin tests share one table of names and window rectangles: pixel (x, y) of a face lies over
 * background pixel (left + x, top + y), so a wrong table entry fails tests even when the pictures
 * are right. Colour checks split 0x00RRGGBB pixels into channels or one weighted brightness. The
 * icon test shares none of this; it walks the file's directory and bitmap headers by byte offset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "skin.h"
#include "sysutils.h"

namespace {

// The rectangle is in window pixels and must stay inside Image1, because the blend test reads the
// background at every point of it.
struct Face {
    const char* name;
    int left, top, width, height;
};

// Every picture at its place on the window; Image1 is the whole window.
constexpr Face kPictures[] = {
    {"Image1", 0, 0, 250, 120},   {"Image2", 43, 44, 38, 40},    {"Image3", 43, 44, 38, 40},
    {"Image4", 43, 44, 38, 40},   {"Image5", 200, 7, 20, 13},    {"Image6", 224, 2, 20, 20},
    {"Image7", 96, 59, 23, 23},   {"Image8", 120, 59, 23, 23},   {"Image9", 144, 59, 23, 23},
    {"Image10", 168, 59, 23, 23}, {"Image11", 192, 59, 23, 23},  {"Image12", 96, 59, 23, 23},
    {"Image13", 120, 59, 23, 23}, {"Image14", 144, 59, 23, 23},  {"Image15", 168, 59, 23, 23},
    {"Image16", 192, 59, 23, 23},
};

int Red(std::uint32_t c) { return (c >> 16) & 255; }
int Green(std::uint32_t c) { return (c >> 8) & 255; }
int Blue(std::uint32_t c) { return c & 255; }
// The weights add up to 1, so the result runs from 0 for black to 255 for white; pure green gives
// about 150, pure blue only 29.
double Luma(std::uint32_t c) { return 0.299 * Red(c) + 0.587 * Green(c) + 0.114 * Blue(c); }

// Walks the size of a only, so b must be at least as large; the callers pass pictures of equal
// size.
int CountDifferent(const TBitmap& a, const TBitmap& b) {
    int n = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) n += a.Pixel(x, y) != b.Pixel(x, y);
    return n;
}

TEST(SkinPicture, EveryPictureHasItsComponentSizeIn24Bits) {
    for (const Face& f : kPictures) {
        SCOPED_TRACE(f.name);
        TBitmap b = SkinPicture(f.name);
        EXPECT_EQ(b.Width(), f.width);
        EXPECT_EQ(b.Height(), f.height);
        EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
    }
    // About has no entry in kPictures, whose rectangles are all compared with the background, so
    // its size is checked here.
    TBitmap about = SkinPicture("About");
    EXPECT_EQ(about.Width(), 79);
    EXPECT_EQ(about.Height(), 73);
    EXPECT_EQ(about.PixelFormat(), TPixelFormat::pf24bit);
}

TEST(SkinPicture, UnknownNamesThrow) {
    // The lookup must be exact: these names miss by one number at either end, by case, by a
    // trailing space or by a missing number.
    for (const char* name : {"", "Image0", "Image17", "image1", "Image1 ", "about", "Image"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(SkinPicture(name), Exception);
    }
}

// Showing or hiding a face must not leave a seam: its outer pixel ring is the
// background at its place, and it shows something else inside.
TEST(SkinPicture, FacesBlendIntoTheBackgroundAtTheirPlace) {
    const TBitmap bg = SkinPicture("Image1");
    for (const Face& f : kPictures) {
        // Compared with itself, Image1 would show no inner difference and fail the last check.
        if (std::string(f.name) == "Image1") continue;
        SCOPED_TRACE(f.name);
        const TBitmap face = SkinPicture(f.name);
        int edgeDiffs = 0, innerDiffs = 0;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                bool differs = face.Pixel(x, y) != bg.Pixel(f.left + x, f.top + y);
                bool edge = x == 0 || y == 0 || x == f.width - 1 || y == f.height - 1;
                (edge ? edgeDiffs : innerDiffs) += differs;
            }
        EXPECT_EQ(edgeDiffs, 0);
        // Without this, a face that merely copies the background would pass the edge check.
        EXPECT_GT(innerDiffs, 20);
    }
}

// Mean colour of the middle of the start/stop button.
std::uint32_t ButtonCentre(const TBitmap& b, int left, int top) {
    // The loops use window coordinates, and left and top shift them into the picture: window (50,
    // 58) is pixel (7, 14) of a face at (43, 44). All four button states are thus sampled at the
    // same 72 pixels.
    long r = 0, g = 0, bl = 0, n = 0;
    for (int y = 58; y < 70; ++y)
        for (int x = 50; x < 56; ++x) {  // left of the stop symbol
            std::uint32_t c = b.Pixel(x - left, y - top);
            r += Red(c), g += Green(c), bl += Blue(c), ++n;
        }
    // Each mean is at most 255, so the three channels cannot run into each other when packed.
    return static_cast<std::uint32_t>((r / n) << 16 | (g / n) << 8 | (bl / n));
}

TEST(SkinPicture, RecordButtonIsRedAtRestAndGreenWhileRecording) {
    std::uint32_t rest = ButtonCentre(SkinPicture("Image1"), 0, 0);
    std::uint32_t startHot = ButtonCentre(SkinPicture("Image2"), 43, 44);
    std::uint32_t recording = ButtonCentre(SkinPicture("Image3"), 43, 44);
    std::uint32_t stopHot = ButtonCentre(SkinPicture("Image4"), 43, 44);
    for (std::uint32_t red : {rest, startHot}) {
        EXPECT_GT(Red(red), 2 * Green(red));
        EXPECT_GT(Red(red), 2 * Blue(red));
    }
    for (std::uint32_t green : {recording, stopHot}) {
        EXPECT_GT(Green(green), 2 * Red(green));
        EXPECT_GT(Green(green), Blue(green) + 40);
    }
    // Highlighted means brighter.
    EXPECT_GT(Luma(startHot), Luma(rest) + 8);
    EXPECT_GT(Luma(stopHot), Luma(recording) + 8);
}

TEST(SkinPicture, EachFaceLooksDifferentFromItsSiblings) {
    const char* button[] = {"Image2", "Image3", "Image4"};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            SCOPED_TRACE(std::string(button[i]) + " " + button[j]);
            EXPECT_GT(CountDifferent(SkinPicture(button[i]), SkinPicture(button[j])), 100);
        }
    // Pairs the two pictures that share a place: level 0 compares Image7 with Image12, level 4
    // Image11 with Image16.
    for (int level = 0; level < 5; ++level) {
        SCOPED_TRACE(level + 1);
        EXPECT_GT(CountDifferent(SkinPicture("Image" + std::to_string(7 + level)),
                                 SkinPicture("Image" + std::to_string(12 + level))),
                  20);
    }
}

// Label1 (white) and Label2 (lime green) are transparent: the skin under them
// must be dark enough for their text.
TEST(SkinPicture, LabelAreasAreDarkForLightText) {
    const TBitmap bg = SkinPicture("Image1");
    struct Area {
        int left, top, width, height;
    };
    for (Area a : {Area{130, 43, 50, 12}, Area{7, 102, 48, 16}}) {
        SCOPED_TRACE(a.left);
        // The brightest single pixel counts, not the mean, so one light spot under a label is
        // enough to fail.
        double brightest = 0;
        for (int y = a.top; y < a.top + a.height; ++y)
            for (int x = a.left; x < a.left + a.width; ++x) brightest = std::max(brightest, Luma(bg.Pixel(x, y)));
        EXPECT_LT(brightest, 70);
    }
}

// Reads a little-endian number of up to 4 bytes, last byte first: 01 02 gives 0x0201. A position
// past the end makes at() throw, which fails the test.
std::uint32_t Le(const std::vector<unsigned char>& d, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | d.at(at + i);
    return v;
}

TEST(AppIcon, HoldsThreeTransparentSizes) {
    std::ifstream in(MSV_APP_ICON_PATH, std::ios::binary);
    ASSERT_TRUE(in) << MSV_APP_ICON_PATH;
    std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(d.size(), 6u);
    EXPECT_EQ(Le(d, 0, 2), 0u);
    EXPECT_EQ(Le(d, 2, 2), 1u);  // icon, not cursor
    ASSERT_EQ(Le(d, 4, 2), 3u);
    const int sizes[] = {16, 32, 48};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(sizes[i]);
        // The directory entries are 16 bytes each after the 6-byte file header, so they start at
        // 6, 22 and 38.
        std::size_t e = 6 + 16 * i;
        const int s = sizes[i];
        EXPECT_EQ(d.at(e), s);
        EXPECT_EQ(d.at(e + 1), s);
        EXPECT_EQ(Le(d, e + 6, 2), 32u);
        const std::uint32_t bytes = Le(d, e + 8, 4), offset = Le(d, e + 12, 4);
        // Mask rows hold one bit per pixel, padded to 4 bytes: 48 pixels need 8 bytes a row, 384
        // in all, while 16 pixels need 4 a row, 64 in all.
        const std::uint32_t mask = ((s + 31) / 32) * 4 * s;
        ASSERT_EQ(bytes, 40u + 4u * s * s + mask);
        ASSERT_LE(offset + bytes, d.size());
        // Bitmap header: twice the height (colour plus mask), 32 bits.
        EXPECT_EQ(Le(d, offset, 4), 40u);
        EXPECT_EQ(Le(d, offset + 4, 4), std::uint32_t(s));
        EXPECT_EQ(Le(d, offset + 8, 4), std::uint32_t(2 * s));
        EXPECT_EQ(Le(d, offset + 14, 2), 32u);
        // Rows are stored bottom first, hence s - 1 - y; alpha is the fourth byte of each pixel.
        auto alpha = [&](int x, int y) { return d.at(offset + 40 + 4 * ((s - 1 - y) * s + x) + 3); };
        EXPECT_EQ(alpha(0, 0), 0);  // rounded corner
        EXPECT_EQ(alpha(s / 2, s / 2), 255);
        // The mask marks the corner transparent and the centre opaque.
        auto masked = [&](int x, int y) {
            // The mask follows the colour pixels, also bottom row first, with the leftmost pixel
            // in the top bit of each byte.
            std::size_t row = offset + 40 + 4u * s * s + ((s + 31) / 32) * 4 * (s - 1 - y);
            return (d.at(row + x / 8) >> (7 - x % 8)) & 1;
        };
        EXPECT_EQ(masked(0, 0), 1);
        EXPECT_EQ(masked(s / 2, s / 2), 0);
    }
}

}  // namespace
