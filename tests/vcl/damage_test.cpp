// What changed between two ticks: the block map the changes are kept in, and
// the screen kept between ticks with its cursor and its rechecks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "draw.h"
#include "headless.h"
#include "screen.h"

using namespace vcl;

namespace {

// The text keeps the order of the list, so comparing it checks the order of the rectangles as well
// as their edges. An empty list gives an empty string.
std::string Show(const std::vector<TRect>& rects) {
    std::ostringstream s;
    for (const TRect& r : rects) s << '(' << r.Left << ',' << r.Top << ',' << r.Right << ',' << r.Bottom << ')';
    return s.str();
}

// Each case fills a fresh map, and the expected text fixes how touched blocks are joined: runs
// within a block row first, then equal runs in rows directly below each other. In "two runs over
// one" the upper row has blocks 0 and 2 and the lower one blocks 0 to 2. The runs differ, so three
// rectangles stay, listed top to bottom and left to right.
TEST(DamageMap, RectanglesBecomeTheBlocksTheyTouch) {
    // A 50 x 40 picture: blocks of 16, the last column 2 wide, the last row 8 high.
    struct Case {
        const char* what;
        std::vector<TRect> in;
        const char* out;
    } cases[] = {
        {"nothing", {}, ""},
        {"one pixel", {{17, 17, 18, 18}}, "(16,16,32,32)"},
        {"across a block edge", {{15, 0, 17, 1}}, "(0,0,32,16)"},
        {"empty rectangle", {{20, 20, 20, 30}}, ""},
        {"partly outside", {{-10, -10, 5, 5}}, "(0,0,16,16)"},
        {"wholly outside", {{100, 100, 200, 200}, {-5, 0, 0, 40}}, ""},
        {"last pixel", {{49, 39, 50, 40}}, "(48,32,50,40)"},
        {"a column of blocks joins", {{0, 0, 1, 1}, {0, 20, 1, 21}, {0, 39, 1, 40}}, "(0,0,16,40)"},
        {"different runs stay apart", {{0, 0, 32, 1}, {0, 16, 16, 17}}, "(0,0,32,16)(0,16,16,32)"},
        {"two runs over one", {{0, 0, 1, 1}, {32, 0, 33, 1}, {0, 16, 48, 17}}, "(0,0,16,16)(32,0,48,16)(0,16,48,32)"},
        {"one run over two", {{0, 0, 48, 1}, {0, 16, 1, 17}, {40, 16, 41, 17}},
         "(0,0,48,16)(0,16,16,32)(32,16,48,32)"},
        {"a gap between rows", {{0, 0, 1, 1}, {0, 32, 1, 33}}, "(0,0,16,16)(0,32,16,40)"},
        {"overlapping", {{0, 0, 20, 20}, {10, 10, 30, 30}}, "(0,0,32,32)"},
        {"everything", {{0, 0, 50, 40}}, "(0,0,50,40)"},
    };
    for (const Case& c : cases) {
        TDamageMap map;
        map.Reset(50, 40);
        for (const TRect& r : c.in) map.Add(r);
        EXPECT_EQ(Show(map.Rects()), c.out) << c.what;
        // The expected text also decides the two flags: no text means Empty(), and the single full
        // rectangle means All(), so a new case needs no extra columns.
        EXPECT_EQ(map.Empty(), std::string(c.out).empty()) << c.what;
        EXPECT_EQ(map.All(), std::string(c.out) == "(0,0,50,40)") << c.what;
    }
}

// Checks the map against a plain model with one byte per pixel. The fixed seed gives the same
// rectangles on every run, so a failing round can be repeated.
TEST(DamageMap, RectanglesCoverExactlyTheTouchedBlocksForAnyInput) {
    std::mt19937 rng(19);
    for (int round = 0; round < 200; ++round) {
        const int w = 1 + static_cast<int>(rng() % 200), h = 1 + static_cast<int>(rng() % 120);
        TDamageMap map;
        map.Reset(w, h);
        std::vector<std::uint8_t> touched(static_cast<std::size_t>(w) * h, 0);
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            // Corners run from -10 to 9 past the picture's size and sides from 0 to 39, so empty,
            // partly outside and wholly outside rectangles all turn up.
            const int x = static_cast<int>(rng() % (w + 20)) - 10, y = static_cast<int>(rng() % (h + 20)) - 10;
            const TRect r{x, y, x + static_cast<int>(rng() % 40), y + static_cast<int>(rng() % 40)};
            map.Add(r);
            // Clipping comes before the rounding to blocks because integer division rounds
            // negative numbers towards zero. With w = 50, a rectangle from x = 15 to 17 gives 15 /
            // 16 * 16 = 0 and (16 / 16 + 1) * 16 = 32, so pixels 0 to 31 are marked.
            const TRect c = IntersectRect(r, {0, 0, w, h});
            if (IsEmpty(c)) continue;
            // Every pixel of each block the rectangle touches.
            for (int py = c.Top / 16 * 16; py < std::min(h, ((c.Bottom - 1) / 16 + 1) * 16); ++py)
                for (int px = c.Left / 16 * 16; px < std::min(w, ((c.Right - 1) / 16 + 1) * 16); ++px)
                    touched[static_cast<std::size_t>(py) * w + px] = 1;
        }
        std::vector<std::uint8_t> covered(touched.size(), 0);
        for (const TRect& r : map.Rects()) {
            ASSERT_FALSE(IsEmpty(r));
            // This has to hold before the loops below use the rectangle as indexes into covered; a
            // failed ASSERT leaves the test first.
            ASSERT_TRUE(r.Left >= 0 && r.Top >= 0 && r.Right <= w && r.Bottom <= h) << Show({r});
            for (int py = r.Top; py < r.Bottom; ++py)
                for (int px = r.Left; px < r.Right; ++px) {
                    ASSERT_EQ(covered[static_cast<std::size_t>(py) * w + px], 0) << "rectangles overlap";
                    covered[static_cast<std::size_t>(py) * w + px] = 1;
                }
        }
        // Equality fails both for a touched block left out and for a block reported without need.
        ASSERT_EQ(covered, touched) << "round " << round << " " << w << "x" << h;
    }
}

TEST(CopyChangedRows, CopiesAndMarksTheBlocksThatDiffer) {
    // 50 x 20: three block columns, the last 2 pixels wide; the fresh rows
    // padded, as a device's rows may be.
    struct Case {
        const char* what;
        std::vector<std::pair<TPoint, int>> bytes;  // pixel, byte in it
        const char* marked;
    } cases[] = {
        {"nothing", {}, ""},
        {"one byte of the first pixel", {{{0, 0}, 0}}, "(0,0,16,16)"},
        {"the last pixel's red", {{{49, 19}, 2}}, "(48,16,50,20)"},
        {"the unread fourth byte still counts", {{{20, 5}, 3}}, "(16,0,32,16)"},
        {"two blocks of a row: what lies between is taken", {{{1, 3}, 1}, {{48, 3}, 0}}, "(0,0,50,16)"},
        {"rows apart", {{{17, 2}, 0}, {{17, 18}, 0}}, "(16,0,32,20)"},
    };
    for (const Case& c : cases) {
        TBitmap kept(50, 20, TPixelFormat::pf32bit);
        // Each fresh row is 200 bytes of pixels and 12 of padding, 212 in all. The padding stays
        // 0xEE, and the "nothing" case shows that it is not taken for a change.
        const std::ptrdiff_t stride = 50 * 4 + 12;
        std::vector<std::uint8_t> fresh(static_cast<std::size_t>(stride) * 20, 0xEE);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 50; ++x)
                for (int k = 0; k < 4; ++k)
                    kept.ScanLine(y)[x * 4 + k] = fresh[static_cast<std::size_t>(y * stride + x * 4 + k)] =
                        static_cast<std::uint8_t>(x * 5 + y * 3 + k);
        // Flipping one bit always makes the byte differ, whatever the pattern put there. For pixel
        // (49,19), byte 2, the offset is 19 * 212 + 49 * 4 + 2 = 4226.
        for (const auto& [p, k] : c.bytes) fresh[static_cast<std::size_t>(p.Y * stride + p.X * 4 + k)] ^= 0x40;
        TDamageMap map;
        map.Reset(50, 20);
        CopyChangedRows(kept, fresh.data(), stride, map);
        EXPECT_EQ(Show(map.Rects()), c.marked) << c.what;
        // The kept picture must now equal the fresh one in all four bytes of each pixel; the 200
        // bytes compared leave out the padding.
        for (int y = 0; y < 20; ++y)
            EXPECT_EQ(std::memcmp(kept.ScanLine(y), &fresh[static_cast<std::size_t>(y * stride)], 200), 0)
                << c.what << ", row " << y;
    }
}

TEST(ScreenFrame, RechecksCoverEveryRowOnceInTurn) {
    for (int height : {1, 16, 48, 200, 1080, 2160, 4095}) {
        std::vector<int> seen(static_cast<std::size_t>(height), 0);
        for (int tick = 0; tick < TScreenFrame::kRecheckTicks; ++tick) {
            // When there are more ticks than block rows, some bands are empty and add nothing, yet
            // the sum over a whole round must still be one for each row.
            const TRect band = TScreenFrame::RecheckBand(tick, 640, height);
            EXPECT_EQ(band.Left, 0);
            EXPECT_EQ(band.Right, 640);
            EXPECT_EQ(band.Top % 16, 0) << "bands start on a block row";
            for (int y = band.Top; y < band.Bottom; ++y) ++seen[static_cast<std::size_t>(y)];
            EXPECT_EQ(TScreenFrame::RecheckBand(tick + TScreenFrame::kRecheckTicks, 640, height), band);
        }
        // A row left out would count 0 and one read twice would count 2; either fails here.
        EXPECT_EQ(seen, std::vector<int>(static_cast<std::size_t>(height), 1)) << "height " << height;
    }
}

// Keeps one TScreenFrame across the ticks of a test, over a 96 x 64 screen whose pixels, cursor
// and damage reports the test sets by hand. Tick gives what the frame says has changed, and
// Expected builds the right picture from scratch to compare with.
class ScreenFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetBackend(&hl);
        hl.SetScreenSize(96, 64);
        hl.Cursor.Visible = true;
        hl.Cursor.Width = hl.Cursor.Height = 4;
        hl.Cursor.Argb.assign(16, 0xFFFFFFFF);
        hl.CursorAt = {70, 40};
    }
    // Runs before the members are destroyed, so the global backend pointer never outlives hl.
    void TearDown() override { SetBackend(nullptr); }

    // One tick as the recorder runs it, the picture taken by the encoder.
    std::vector<TRect> Tick(bool coded = true) {
        TDC dc = GetScreenDC();
        frame.Grab(dc);
        ReleaseScreenDC(dc);
        frame.DrawCursor(CurrentCursorPos(), CurrentCursor());
        // The list is copied before Coded(), which makes the frame forget these changes. Without
        // that call they are reported again on the next tick.
        std::vector<TRect> changed = frame.Changed();
        if (coded) frame.Coded();
        return changed;
    }
    // The screen with the cursor as a full grab of this moment gives it.
    TBitmap Expected() {
        // The cursor is drawn on a copy, because the next ticks read hl.ScreenImage and must not
        // find a cursor in it.
        TBitmap b(hl.ScreenImage.Width(), hl.ScreenImage.Height(), TPixelFormat::pf32bit);
        CopyRect(b, BitmapRect(b), hl.ScreenImage, 0, 0);
        TDeviceContext dc(&b);
        DrawCursor(&dc, hl.CursorAt.X, hl.CursorAt.Y, hl.Cursor);
        b.SetPixelFormat(TPixelFormat::pf24bit);
        return b;
    }
    static bool Same(const TBitmap& a, const TBitmap& b) {
        // The sizes are compared first, as the loops use a's size to read b.
        if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
        return true;
    }
    // Right and bottom edges are outside a rectangle, as everywhere in these tests.
    static bool Covers(const std::vector<TRect>& rects, int x, int y) {
        for (const TRect& r : rects)
            if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return true;
        return false;
    }

    THeadlessBackend hl;
    TScreenFrame frame;
};

TEST_F(ScreenFrameTest, FollowsReportedChangesAndTheCursor) {
    hl.ScreenCapture.ReportsDamage = true;
    EXPECT_EQ(Show(Tick()), "(0,0,96,64)") << "the first tick is the whole screen";
    EXPECT_TRUE(Same(*frame.Picture(), Expected()));

    // A reported change, the cursor moved: those blocks, the old and new cursor
    // places and the recheck band, nothing else.
    FillRect(hl.ScreenImage, {20, 20, 22, 22}, 0x00FF00);
    hl.ScreenCapture.Damage = {{20, 20, 22, 22}};
    hl.CursorAt = {5, 5};
    const std::vector<TRect> changed = Tick();
    EXPECT_TRUE(Same(*frame.Picture(), Expected())) << "no cursor left behind, the change is in";
    // In this order: the reported change, the place the cursor left and the place it went to.
    for (TPoint p : {TPoint{21, 21}, TPoint{71, 41}, TPoint{6, 6}}) EXPECT_TRUE(Covers(changed, p.X, p.Y));
    EXPECT_FALSE(Covers(changed, 50, 50));
    // The first tick read the whole screen, so the round of rechecks starts with band 0 on the
    // second.
    EXPECT_EQ(hl.ScreenCapture.Rechecks.back(), TScreenFrame::RecheckBand(0, 96, 64));

    // A cursor that stays where it is is still looked at: its image may change.
    hl.Cursor.Argb.assign(16, 0xFF000000);
    EXPECT_TRUE(Covers(Tick(), 6, 6));
    EXPECT_TRUE(Same(*frame.Picture(), Expected()));

    hl.Cursor.Visible = false;
    EXPECT_TRUE(Covers(Tick(), 6, 6)) << "a cursor that hides shows the screen again";
    EXPECT_TRUE(Same(*frame.Picture(), Expected()));
}

TEST_F(ScreenFrameTest, AChangeTheSourceNeverReportedIsInThePictureWithinOneRoundOfRechecks) {
    hl.ScreenCapture.ReportsDamage = true;
    // The first tick takes the whole screen, so the change has to be made after it to go unseen.
    Tick();
    FillRect(hl.ScreenImage, {90, 60, 91, 61}, 0xFF0000);  // the last block row, no report
    int tick = 1;
    for (; tick <= TScreenFrame::kRecheckTicks; ++tick) {
        const std::vector<TRect> changed = Tick();
        // Until the recheck reaches its row, the pixel must be missing from both the picture and
        // the reported changes; the two have to appear in the same tick.
        if (frame.Picture()->Pixel(90, 60) == 0xFF0000) {
            EXPECT_TRUE(Covers(changed, 90, 60)) << "the encoder is told of the block it is in";
            break;
        }
        EXPECT_FALSE(Covers(changed, 90, 60));
    }
    // If the change never shows up, the loop ends with tick at kRecheckTicks + 1 and this fails.
    EXPECT_LE(tick, TScreenFrame::kRecheckTicks);
    EXPECT_TRUE(Same(*frame.Picture(), Expected()));
}

TEST_F(ScreenFrameTest, ChangesOfATickTheEncoderDidNotTakeCountAgain) {
    hl.ScreenCapture.ReportsDamage = true;
    Tick();
    // This pixel lies far from the cursor at (70,40), so the blocks redrawn for the cursor cannot
    // hide a lost change.
    FillRect(hl.ScreenImage, {2, 60, 3, 61}, 0x0000FF);
    hl.ScreenCapture.Damage = {{2, 60, 3, 61}};
    EXPECT_TRUE(Covers(Tick(false), 2, 60));
    EXPECT_TRUE(Covers(Tick(), 2, 60)) << "the picture with the change never reached the encoder";
    EXPECT_FALSE(Covers(Tick(), 2, 60));
}

TEST_F(ScreenFrameTest, ASourceWithoutDamageAResetOrANewSizeIsEverything) {
    Tick();
    EXPECT_EQ(Show(Tick()), "(0,0,96,64)") << "a source that knows nothing of changes";
    hl.ScreenCapture.ReportsDamage = true;
    EXPECT_NE(Show(Tick()), "(0,0,96,64)");
    frame.Reset();
    EXPECT_EQ(Show(Tick()), "(0,0,96,64)");
    EXPECT_EQ(hl.ScreenCapture.Rechecks.back(), (TRect{0, 0, 96, 64})) << "and read whole";
    // The frame gets no Reset() here: it has to notice the new width by itself. The cursor at x =
    // 70 still lies on the narrower screen.
    hl.SetScreenSize(80, 64);
    EXPECT_EQ(Show(Tick()), "(0,0,80,64)");
    EXPECT_TRUE(Same(*frame.Picture(), Expected()));
}

}  // namespace
