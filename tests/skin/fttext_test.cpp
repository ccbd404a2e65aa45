/*
 * Checks the text renderer by its ink: each test draws onto a small bitmap of one known colour,
 * and whatever differs from that colour afterwards was drawn. Render does the drawing and sums the
 * ink up as a count, its bounds and whether any fell outside the box. The limits are loose because
 * the installed fonts decide the exact shapes.
 */
#include <gtest/gtest.h>

#include <string>

#include "fttext.h"

namespace {

using vcl::TAlignment;
using vcl::TFontSpec;
using vcl::TRect;

constexpr std::uint32_t kGround = 0x102030;

TFontSpec Song(std::uint32_t colour) { return {"宋体", 12, false, false, colour, 134}; }

// The bounds start inverted, so the first inked pixel sets all four. With no ink, count is 0 and
// the bounds mean nothing.
struct Ink {
    int count = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    bool outside = false;  // ink outside the box
};

// Faintly covered edge pixels count as ink too. The optional keep receives the whole bitmap for
// tests that compare pixels.
Ink Render(const std::string& text, const TRect& box, const TFontSpec& font, TAlignment align, TBitmap* keep = nullptr) {
    TBitmap b(120, 40, TPixelFormat::pf32bit);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, y, kGround);
    skintest::DrawText(b, box, text, font, align);
    Ink ink;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            if (b.Pixel(x, y) == kGround) continue;
            ++ink.count;
            ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
            ink.outside |= x < box.Left || x >= box.Right || y < box.Top || y >= box.Bottom;
        }
    if (keep) *keep = b;
    return ink;
}

TEST(SkinText, ChineseCaptionIsDrawnCentredInsideItsBox) {
    const TRect box{30, 10, 80, 22};  // Label1: 50 x 12
    Ink ink = Render("清晰", box, Song(0xFFFFFF), TAlignment::taCenter);
    // An assertion, since without ink the bounds checked below would be meaningless; the message
    // names the font file picked.
    ASSERT_GT(ink.count, 40) << "no glyphs: " << skintest::FontFileFor(Song(0));
    EXPECT_FALSE(ink.outside);
    // Two 12-pixel characters centred in 50 pixels: about 13 free on each side.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, (box.Left + box.Right - 1) / 2.0, 2.0);
    // Two characters advance about 24 pixels; 18 leaves room for the blank margins inside them.
    EXPECT_GE(ink.right - ink.left + 1, 18);
    EXPECT_GE(ink.top, box.Top);
}

TEST(SkinText, LeftAlignedTextStartsAtTheBoxAndIsClippedToIt) {
    const TFontSpec sans{"MS Sans Serif", 11, false, false, 0xFFFFFF, 0};
    const std::string text = "Meva Software Corporation";
    TBitmap wide, narrow;
    Ink all = Render(text, {10, 5, 120, 18}, sans, TAlignment::taLeftJustify, &wide);
    const TRect box{10, 5, 40, 18};
    Ink cut = Render(text, box, sans, TAlignment::taLeftJustify, &narrow);
    EXPECT_LE(all.left, box.Left + 2);
    // The whole text must run well past column 80, or the box ending at 40 would prove nothing
    // about clipping.
    EXPECT_GT(all.right, box.Right + 40);
    EXPECT_FALSE(cut.outside);
    // Inside the box the cut text is the same as the whole one.
    int same = 0;
    for (int y = box.Top; y < box.Bottom; ++y)
        for (int x = box.Left; x < box.Right; ++x) same += wide.Pixel(x, y) == narrow.Pixel(x, y);
    // All 30 x 13 pixels must agree, so a letter crossing the edge is cut there, not dropped or
    // moved.
    EXPECT_EQ(same, box.Width() * box.Height());
    EXPECT_GT(cut.count, 30);
}

TEST(SkinText, ColourBoldAndUnderlineShow) {
    const TRect box{0, 0, 120, 20};
    TBitmap b;
    Ink lime = Render("定制", box, Song(0x00FF00), TAlignment::taLeftJustify, &b);
    std::uint32_t strongest = 0;  // the most inked pixel: lime over the ground
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if ((b.Pixel(x, y) >> 8 & 255) > (strongest >> 8 & 255)) strongest = b.Pixel(x, y);
    EXPECT_GT(strongest >> 8 & 255, 200u);
    // Lime has no red or blue, so blending can only lower these from the ground's 0x10 and 0x30.
    EXPECT_LE(strongest >> 16 & 255, 0x10u);
    EXPECT_LE(strongest & 255, 0x30u);
    const TFontSpec plain{"MS Sans Serif", 13, false, false, 0xFFFFFF, 0};
    TFontSpec bold = plain, underlined = plain;
    bold.Bold = true;
    underlined.Underline = true;
    Ink p = Render("Meva Screen", box, plain, TAlignment::taLeftJustify);
    EXPECT_GT(Render("Meva Screen", box, bold, TAlignment::taLeftJustify).count, p.count + 10);
    Ink u = Render("Meva Screen", box, underlined, TAlignment::taLeftJustify);
    EXPECT_GE(u.count, p.count + 40);
    // No letter of this caption goes below the baseline, so the underline is the lowest ink.
    EXPECT_GT(u.bottom, p.bottom);
    EXPECT_GT(lime.count, 0);
}

TEST(SkinText, EmptyTextAndEmptyBoxDrawNothing) {
    EXPECT_EQ(Render("", {0, 0, 100, 20}, Song(0xFFFFFF), TAlignment::taCenter).count, 0);
    // Left equals right here: the box has height but no width.
    EXPECT_EQ(Render("清晰", {10, 10, 10, 30}, Song(0xFFFFFF), TAlignment::taCenter).count, 0);
    // A box beyond the bitmap is clipped, not written out of bounds.
    EXPECT_EQ(Render("清晰", {115, 35, 170, 60}, Song(0xFFFFFF), TAlignment::taLeftJustify).outside, false);
}

}  // namespace
