// The X11 source's changes against a real X server (run by with-xvfb.sh; also
// with MSV_X11_NO_DAMAGE=1 and MSV_X11_NO_SHM=1): windows are drawn into,
// moved, unmapped and mapped again and the pointer moves, tick after tick.
// Each tick's picture, made from the kept grab and the reported changes,
// must be the full grab of that moment pixel for pixel, and the stream coded
// from those pictures and their changes the stream of full grabs coded
// afresh, byte for byte. Then the ticks across changes of the monitor
// layout, the recheck band against a kept bitmap gone wrong, and a grab the
// server refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "capture.h"
#include "draw.h"
#include "mpeg.h"
#include "screen.h"
#include "x_desktop.h"

using namespace vcl;
using namespace e2e;

namespace {

struct TBytes : TStream {
    std::vector<std::uint8_t> Data;
    void WriteBuffer(const void* p, std::size_t n) override {
        Data.insert(Data.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    }
};

bool EnvOn(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

TBitmap Desktop(int w, int h) {
    TBitmap bmp(w, h, TPixelFormat::pf32bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.SetPixel(x, y, static_cast<std::uint32_t>((x * 3) & 0xFF) << 16 | static_cast<std::uint32_t>((y * 2) & 0xFF) << 8 |
                                   static_cast<std::uint32_t>(((x + y) / 4) & 0xFF));
    return bmp;
}

// The screen with the cursor as the tick of old made it: a whole grab, the
// cursor drawn in, 24 bits.
TBitmap FullPicture() {
    const TPoint size = B().Capture().ScreenSize();
    TBitmap full(size.X, size.Y, TPixelFormat::pf32bit);
    B().Capture().Grab(full);
    TDeviceContext dc(&full);
    vcl::DrawCursor(&dc, B().Capture().CursorPos().X, B().Capture().CursorPos().Y, B().Capture().CursorImage());
    full.SetPixelFormat(TPixelFormat::pf24bit);
    return full;
}

class Damage : public ::testing::Test {
protected:
    void SetUp() override { SetBackend(&B()); }
    void TearDown() override { SetBackend(nullptr); }

    // A desktop session on the monitor at (mx, my) of the root, ticks times.
    void Session(int mx, int my, int ticks) {
        const TPoint size = B().Capture().ScreenSize();
        const int w = size.X, h = size.Y;
        ASSERT_GT(w, 400);
        ASSERT_GT(h, 300);
        X.SetRootPicture(Desktop(XVFB_W(), XVFB_H()));
        Display* dpy = X.Dpy;
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = 0x205080;
        Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), mx + 100, my + 80, 200, 150, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
        XMapRaised(dpy, win);
        GC gc = XCreateGC(dpy, win, 0, nullptr);
        XSync(dpy, False);

        TScreenFrame frame;
        TBytes kept, whole;
        auto a = std::make_unique<TMpeg>(), b = std::make_unique<TMpeg>();
        a->Init(w, h, 7, 1, &kept);
        b->SetReuse(false);  // every picture coded afresh
        b->Init(w, h, 7, 1, &whole);
        long long changedArea = 0, screenArea = 0;
        for (int i = 0; i < ticks; ++i) {
            SCOPED_TRACE("tick " + std::to_string(i));
            // What a person does between two ticks.
            XSetForeground(dpy, gc, 0x010101ul * static_cast<unsigned long>(i * 9 % 256) ^ 0xFF0000);
            XFillRectangle(dpy, win, gc, (i * 13) % 180, (i * 7) % 130, 1 + i % 20, 1 + i % 3);  // a few glyphs
            if (i % 5 == 4) XMoveWindow(dpy, win, mx + 100 + i * 11 % (w - 300), my + 80 + i * 5 % (h - 230));
            if (i == 9) XUnmapWindow(dpy, win);
            if (i == 12) XMapRaised(dpy, win);
            if (i == 12) XFillRectangle(dpy, win, gc, 0, 0, 200, 150);
            XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, mx + 40 + i * 17 % (w - 80),
                         my + 30 + i * 11 % (h - 60));
            if (i == 17) XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, mx + w - 3, my + h - 2);
            XSync(dpy, False);

            TDC dc = GetScreenDC();
            frame.Grab(dc);
            ReleaseScreenDC(dc);
            frame.DrawCursor(CurrentCursorPos(), CurrentCursor());
            const TBitmap full = FullPicture();
            ASSERT_EQ(Differs(*frame.Picture(), full), 0) << "the kept picture is the full grab of this moment";
            std::vector<TMpegRect> changed;
            for (const TRect& r : frame.Changed()) changed.push_back({r.Left, r.Top, r.Right, r.Bottom});
            a->AddFrame(frame.Picture(), changed);  // told where it changed
            b->AddFrame(&full);
            if (i > 0) {
                for (const TRect& r : frame.Changed()) changedArea += static_cast<long long>(r.Width()) * r.Height();
                screenArea += static_cast<long long>(w) * h;
                EXPECT_EQ(frame.AllChanged(), EnvOn("MSV_X11_NO_DAMAGE"));
            }
            frame.Coded();
        }
        XFreeGC(dpy, gc);
        XDestroyWindow(dpy, win);
        XSync(dpy, False);
        a.reset();  // writes out what is pending
        b.reset();
        EXPECT_TRUE(kept.Data == whole.Data) << "the same stream, byte for byte";
        EXPECT_GT(kept.Data.size(), 20u * 100);
        if (!EnvOn("MSV_X11_NO_DAMAGE")) {
            EXPECT_LT(changedArea * 4, screenArea) << "damage keeps most of the screen out of each tick";
        }
    }

    static int XVFB_W() { return std::atoi(std::getenv("XVFB_SIZE")); }
    static int XVFB_H() { return std::atoi(std::strchr(std::getenv("XVFB_SIZE"), 'x') + 1); }

    XView X;
};

TEST_F(Damage, TickPicturesAreFullGrabsOnTheWholeScreen) { Session(0, 0, 24); }

TEST_F(Damage, TickPicturesAreFullGrabsOnAMonitorOffTheOrigin) {
    Sh("xrandr --setmonitor '*DAMAGED' 640/169x400/106+500+200 none");
    Session(500, 200, 24);
    Sh("xrandr --delmonitor DAMAGED");
}

// The layout changes between ticks of one recording, as a user's xrandr
// would (this server refuses to set a monitor of a name it has, so a
// monitor changes as a delete and a set): the primary flag moves to a monitor of the same size elsewhere,
// that monitor changes its size, the primary output is set and unset, the
// monitors go. The next tick's picture is the new primary screen's part of
// the root with the cursor at the pointer, pixel for pixel.
TEST_F(Damage, TicksFollowThePrimaryMonitorAsTheLayoutChanges) {
    const int rw = XVFB_W(), rh = XVFB_H();
    ASSERT_GE(rw, 1280);
    ASSERT_GE(rh, 720);
    X.SetRootPicture(Desktop(rw, rh));
    struct Step {
        const char* What;
        const char* Commands;
        int X, Y, W, H;  // the primary screen after it
    };
    const Step steps[] = {
        {"two monitors, the left primary",
         "xrandr --setmonitor '*LEFT' 640/169x400/106+0+0 none && "
         "xrandr --setmonitor RIGHT 640/169x400/106+600+300 none",
         0, 0, 640, 400},
        {"the primary flag moves right",
         "xrandr --delmonitor RIGHT && xrandr --setmonitor '*RIGHT' 640/169x400/106+600+300 none", 600, 300, 640,
         400},
        {"the primary monitor shrinks and moves",
         "xrandr --delmonitor RIGHT && xrandr --setmonitor '*RIGHT' 480/127x304/80+720+400 none", 720, 400, 480,
         304},
        {"no monitor primary: the one at the origin",
         "xrandr --delmonitor RIGHT && xrandr --setmonitor RIGHT 480/127x304/80+720+400 none", 0, 0, 640, 400},
        {"the output primary: its own monitor, the whole root", "xrandr --output screen --primary", 0, 0, rw, rh},
        {"the output no longer primary", "xrandr --noprimary", 0, 0, 640, 400},
        {"the monitors gone", "xrandr --delmonitor LEFT && xrandr --delmonitor RIGHT", 0, 0, rw, rh},
    };
    TScreenFrame frame;
    int tick = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.What);
        Sh(s.Commands);
        for (int i = 0; i < 3; ++i, ++tick) {
            SCOPED_TRACE("tick " + std::to_string(i) + " after the change");
            const int px = 20 + tick * 13 % (s.W - 60), py = 15 + tick * 7 % (s.H - 60);
            XWarpPointer(X.Dpy, None, DefaultRootWindow(X.Dpy), 0, 0, 0, 0, s.X + px, s.Y + py);
            XSync(X.Dpy, False);
            TDC dc = GetScreenDC();
            frame.Grab(dc);
            ReleaseScreenDC(dc);
            frame.DrawCursor(CurrentCursorPos(), CurrentCursor());
            TBitmap want = X.Root(s.X, s.Y, s.W, s.H);
            TDeviceContext wdc(&want);
            vcl::DrawCursor(&wdc, px, py, B().Capture().CursorImage());
            want.SetPixelFormat(TPixelFormat::pf24bit);
            ASSERT_EQ(frame.Picture()->Width(), s.W);
            ASSERT_EQ(frame.Picture()->Height(), s.H);
            ASSERT_EQ(Differs(*frame.Picture(), want), 0);
            frame.Coded();
        }
    }
}

// The recheck is the one guard against a change the damage missed: the
// bitmap kept between ticks is spoilt in a few places (as a missed report
// would leave it), and only the places inside the recheck band come back as
// the screen has them and are reported; the rest stays as it was.
TEST_F(Damage, TheRecheckBandMendsWhatTheDamageMissedAndNothingElse) {
    X.SetRootPicture(Desktop(XVFB_W(), XVFB_H()));
    ICaptureSource& source = B().Capture();
    const TPoint size = source.ScreenSize();
    TBitmap kept(size.X, size.Y, TPixelFormat::pf32bit);
    ASSERT_TRUE(source.GrabChanges(kept, BitmapRect(kept)).All);
    source.CursorPos();
    const TBitmap screen = X.Root(0, 0, size.X, size.Y);
    ASSERT_EQ(Differs(kept, screen), 0);
    const TRect band{0, 64, size.X, 128};
    const TPoint spoilt[] = {{0, 64}, {size.X - 1, 127}, {500, 100}, {501, 100}, {17, 63}, {900, 128}, {3, 400}};
    for (const TPoint& p : spoilt) kept.SetPixel(p.X, p.Y, kept.Pixel(p.X, p.Y) ^ 0x000100);
    ASSERT_EQ(source.ScreenSize().X, size.X);
    const TScreenChanges changes = source.GrabChanges(kept, band);
    source.CursorPos();
    for (const TPoint& p : spoilt) {
        SCOPED_TRACE(std::to_string(p.X) + "," + std::to_string(p.Y));
        const bool inBand = p.Y >= band.Top && p.Y < band.Bottom;
        if (EnvOn("MSV_X11_NO_DAMAGE")) {
            EXPECT_TRUE(changes.All);  // every tick is a whole grab
            EXPECT_EQ(kept.Pixel(p.X, p.Y), screen.Pixel(p.X, p.Y));
            continue;
        }
        EXPECT_FALSE(changes.All);
        EXPECT_EQ(kept.Pixel(p.X, p.Y) == screen.Pixel(p.X, p.Y), inBand);
        bool reported = false;
        for (const TRect& r : changes.Rects)
            reported = reported || (p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom);
        EXPECT_EQ(reported, inBand);
    }

    // Everything damaged at once, with a band to recheck: more to read than
    // one screen's worth, and all of it comes in.
    TBitmap other = Desktop(XVFB_W(), XVFB_H());
    for (int y = 0; y < other.Height(); ++y)
        for (int x = 0; x < other.Width(); ++x) other.SetPixel(x, y, other.Pixel(x, y) ^ 0x808080);
    X.SetRootPicture(other);
    ASSERT_EQ(source.ScreenSize().X, size.X);
    source.GrabChanges(kept, band);
    source.CursorPos();
    EXPECT_EQ(Differs(kept, X.Root(0, 0, size.X, size.Y)), 0);
}

// The screen shrinks between the size and the grab of a tick: the server
// refuses the reads that no longer fit, the tick's picture is black instead
// of failing, and the next tick has the new size and grabs it.
TEST_F(Damage, AGrabTheServerRefusesIsBlackAndTheNextTickHasTheNewSize) {
    X.SetRootPicture(Desktop(XVFB_W(), XVFB_H()));
    ICaptureSource& source = B().Capture();
    const TPoint size = source.ScreenSize();
    TBitmap kept(size.X, size.Y, TPixelFormat::pf32bit);
    source.GrabChanges(kept, BitmapRect(kept));
    source.CursorPos();
    ASSERT_EQ(source.ScreenSize().X, size.X);
    source.GrabChanges(kept, {0, 0, size.X, 16});
    source.CursorPos();
    ASSERT_EQ(Differs(kept, X.Root(0, 0, size.X, size.Y)), 0);

    ASSERT_EQ(source.ScreenSize().X, size.X);
    // Xvfb cannot fit its one output into the smaller screen and turns it off (and says so).
    std::system("xrandr --fb 640x480 2>/dev/null");
    const TScreenChanges changes = source.GrabChanges(kept, {0, 0, size.X, 16});
    source.CursorPos();
    EXPECT_TRUE(changes.All);
    TBitmap black(size.X, size.Y, TPixelFormat::pf32bit);
    for (int y = 0; y < size.Y; ++y) std::memset(black.ScanLine(y), 0, static_cast<std::size_t>(black.RowBytes()));
    EXPECT_EQ(Differs(kept, black), 0);

    const TPoint now = source.ScreenSize();
    EXPECT_EQ(now.X, 640);
    EXPECT_EQ(now.Y, 480);
    TBitmap small(now.X, now.Y, TPixelFormat::pf32bit);
    EXPECT_TRUE(source.GrabChanges(small, BitmapRect(small)).All);
    source.CursorPos();
    EXPECT_EQ(Differs(small, X.Root(0, 0, 640, 480)), 0);
    Sh("xrandr --fb " + std::to_string(XVFB_W()) + "x" + std::to_string(XVFB_H()) + " && xrandr --output screen --auto");
    EXPECT_EQ(source.ScreenSize().X, XVFB_W());
}

}  // namespace
