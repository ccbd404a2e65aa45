// The primary screen on one X screen split into RandR monitors (run by
// with-xvfb.sh on a 5760x1080 screen). Layouts are made with
// `xrandr --setmonitor`, as a user would; a known picture lies on the root
// window. First the backend itself: the size, the grab, the pointer and the
// placement of a window, all on the chosen monitor. Then the real program:
// its window opens on that monitor and its recording is that monitor, with
// the cursor where the pointer is.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "x_desktop.h"

namespace fs = std::filesystem;
using namespace vcl;
using namespace e2e;

namespace {

void PointerTo(int x, int y) { Sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); }

// ---------------------------------------------------------------------------
// Layouts

struct Monitor {
    const char* Name;
    int X, Y, W, H;
    bool Primary;
    const char* Output;  // "none", or the output it takes from the automatic monitor
};

struct Layout {
    const char* What;
    std::vector<Monitor> Monitors;
    int X, Y, W, H;  // the primary screen the recorder must use
};

constexpr bool P = true;

// Xvfb's one output, "screen", keeps its automatic monitor over the whole
// root window unless a monitor made here takes that output.
const Layout kLayouts[] = {
    {"primary right", {{"LEFT", 0, 0, 1280, 720, false, "none"}, {"RIGHT", 1280, 0, 1280, 720, P, "none"}}, 1280, 0,
     1280, 720},
    {"three wide, none primary",
     {{"ONE", 0, 0, 1920, 1080, false, "none"},
      {"TWO", 1920, 0, 1920, 1080, false, "none"},
      {"THREE", 3840, 0, 1920, 1080, false, "none"}},
     0, 0, 1920, 1080},
    {"primary below and right",
     {{"TOP", 0, 0, 1920, 540, false, "none"}, {"LOW", 2200, 540, 1366, 540, P, "none"}}, 2200, 540, 1366, 540},
    {"none at the origin, none primary: the first",
     {{"MID", 1920, 0, 1920, 1080, false, "screen"}, {"END", 3840, 0, 1920, 1080, false, "none"}}, 1920, 0, 1920,
     1080},
    {"primary past the right edge: its part on the screen",
     {{"HOME", 0, 0, 1920, 1080, false, "none"}, {"EDGE", 4800, 100, 1920, 900, P, "none"}}, 4800, 100, 960, 900},
};

// Replaces the monitors made by the last call with these.
void Apply(const std::vector<Monitor>& monitors) {
    static std::vector<std::string> made;
    for (const std::string& name : made) Sh("xrandr --delmonitor " + name);
    made.clear();
    for (const Monitor& m : monitors) {
        // Physical sizes for about 96 dots per inch; RandR wants them, nothing here reads them.
        const std::string geometry = std::to_string(m.W) + "/" + std::to_string(m.W * 254 / 960) + "x" +
                                     std::to_string(m.H) + "/" + std::to_string(m.H * 254 / 960) + "+" +
                                     std::to_string(m.X) + "+" + std::to_string(m.Y);
        Sh(std::string("xrandr --setmonitor '") + (m.Primary ? "*" : "") + m.Name + "' " + geometry + " " + m.Output +
           " >/dev/null");
        made.push_back(m.Name);
    }
}

// ---------------------------------------------------------------------------
// Pictures

// Soft gradients across the whole desktop and panels of "text" on each
// 960-pixel column: every place looks different, so a grab from the wrong
// corner cannot pass for the right one.
TBitmap Desktop(int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf32bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t r = 30 + 200 * x / w, g = 60 + 140 * y / h, bl = 200 - 150 * (x + y) / (w + h);
            const int col = x / 960, cx = x % 960, cy = y % 360;
            if (cx >= 80 + col * 20 && cx < 600 && cy >= 40 && cy < 200 + col * 20) {
                r = g = bl = (cy / 12 + col) % 2 ? 0xF0 : 0x30;
                if ((cx / 9 + cy / 12 + col) % 5 == 0) r = g = bl = 0x80;
            }
            b.SetPixel(x, y, r << 16 | g << 8 | bl);
        }
    return b;
}

TBitmap Crop(const TBitmap& src, int left, int top, int w, int h) {
    TBitmap out(w, h, TPixelFormat::pf32bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.SetPixel(x, y, src.Pixel(left + x, top + y));
    return out;
}

// A frame whose every pixel tells its place.
TBitmap Pattern(int w, int h) {
    TBitmap bmp(w, h, TPixelFormat::pf32bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.SetPixel(x, y, ((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x ^ y) & 0xFF));
    return bmp;
}

// ---------------------------------------------------------------------------
// The backend in this process

struct NoEvents : INativeWindowEvents {
    void NativeMouseDown(TMouseButton, TShiftState, int, int) override {}
    void NativeMouseUp(TMouseButton, TShiftState, int, int) override {}
    void NativeMouseMove(TShiftState, int, int) override {}
    void NativeMouseLeave() override {}
    void NativeCloseRequest() override {}
    void NativeHotKey(int, std::uint32_t) override {}
    void NativePaint() override {}
};

TBitmap Grab() {
    const TPoint s = B().Capture().ScreenSize();
    TBitmap shot(s.X, s.Y, TPixelFormat::pf32bit);
    B().Capture().Grab(shot);
    return shot;
}

class Monitors : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(X.Dpy, nullptr) << "run under with-xvfb.sh";
        W = DisplayWidth(X.Dpy, DefaultScreen(X.Dpy));
        H = DisplayHeight(X.Dpy, DefaultScreen(X.Dpy));
        ASSERT_GE(W, 5760) << "the layouts need a screen of 5760x1080";
        ASSERT_GE(H, 1080);
        Screen = Desktop(W, H);
        X.SetRootPicture(Screen);
        ASSERT_EQ(Differs(X.Root(0, 0, W, H), Screen), 0) << "root picture";
    }
    void TearDown() override { Apply({}); }

    XView X;
    int W = 0, H = 0;
    TBitmap Screen{0, 0, TPixelFormat::pf32bit};
};

}  // namespace

TEST_F(Monitors, BackendUsesThePrimaryMonitorForSizeGrabPointerAndWindows) {
    NoEvents events;
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.What);
        Apply(l.Monitors);
        const TPoint size = B().Capture().ScreenSize();
        EXPECT_EQ(size.X, l.W);
        EXPECT_EQ(size.Y, l.H);
        if (size.X != l.W || size.Y != l.H) continue;

        // The grab is that monitor's rectangle of the root window, pixel for pixel.
        EXPECT_EQ(Differs(Grab(), Crop(Screen, l.X, l.Y, l.W, l.H)), 0);

        // The pointer counts from the monitor's corner, also off its left and top.
        for (const auto& [dx, dy] : {std::pair{l.W / 3, l.H / 2 + 7}, std::pair{l.W - 1, l.H - 1}, std::pair{0, 0},
                                     std::pair{-l.X, -l.Y}}) {
            PointerTo(l.X + dx, l.Y + dy);
            const TPoint p = B().Capture().CursorPos();
            EXPECT_EQ(p.X, dx);
            EXPECT_EQ(p.Y, dy);
        }

        // A window placed at (40, 30) shows at (40, 30) of the grab, moved or not.
        TWindowParams params;
        params.Caption = "placed";
        params.ClientWidth = 96;
        params.ClientHeight = 64;
        params.Left = 40;
        params.Top = 30;
        const TBitmap frame = Pattern(96, 64);
        std::unique_ptr<INativeWindow> win = B().CreateNativeWindow(params, &events);
        win->Present(frame);
        win->Show();
        for (const auto& [left, top] : {std::pair{40, 30}, std::pair{l.W - 96, l.H - 64}}) {
            win->Move(left, top);
            EXPECT_TRUE(RunUntil([&] { return Differs(Crop(Grab(), left, top, 96, 64), frame) == 0; }))
                << "window at " << left << "," << top << " of the monitor";
            EXPECT_EQ(Differs(X.Root(l.X + left, l.Y + top, 96, 64), frame), 0);
        }
        win->Hide();
        win.reset();
        ASSERT_TRUE(RunUntil([&] { return Differs(Grab(), Crop(Screen, l.X, l.Y, l.W, l.H)) == 0; }));
    }
}

TEST_F(Monitors, WithoutMonitorsOfItsOwnTheScreenIsTheWholeRootWindow) {
    Apply({});
    const TPoint size = B().Capture().ScreenSize();
    EXPECT_EQ(size.X, W);
    EXPECT_EQ(size.Y, H);
    PointerTo(4000, 900);
    const TPoint p = B().Capture().CursorPos();
    EXPECT_EQ(p.X, 4000);
    EXPECT_EQ(p.Y, 900);
}

// The root window shrank after the backend connected: a monitor left outside
// it does not count, though the server still lists it.
TEST_F(Monitors, AMonitorOutsideARootWindowThatShrankDoesNotCount) {
    ASSERT_EQ(B().Capture().ScreenSize().X, W);  // connected while the screen was whole
    // Xvfb cannot fit its one output into the smaller screen and turns it off (and says so).
    std::system("xrandr --fb 2560x720 2>/dev/null");
    Window root = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(X.Dpy, DefaultRootWindow(X.Dpy), &root, &gx, &gy, &gw, &gh, &border, &depth));
    ASSERT_EQ(gw, 2560u);
    ASSERT_EQ(gh, 720u);
    Apply({{"FAR", 3000, 0, 1000, 600, P, "none"}, {"NEAR", 0, 0, 1280, 720, false, "none"}});
    const TPoint size = B().Capture().ScreenSize();
    EXPECT_EQ(size.X, 1280);
    EXPECT_EQ(size.Y, 720);
    EXPECT_EQ(Differs(Grab(), X.Root(0, 0, 1280, 720)), 0);
    PointerTo(100, 200);
    const TPoint p = B().Capture().CursorPos();
    EXPECT_EQ(p.X, 100);
    EXPECT_EQ(p.Y, 200);
    Apply({});
    Sh("xrandr --fb 5760x1080 && xrandr --output screen --auto");
    EXPECT_EQ(B().Capture().ScreenSize().X, W);
}

// ---------------------------------------------------------------------------
// The real program on the layouts the recorder must cope with

namespace {

// The intra pictures (every seventh) of a recording of w x h, decoded by ffmpeg.
void IntraPictures(const fs::path& file, int w, int h, std::vector<std::vector<std::uint8_t>>& out) {
    const std::string f = "'" + file.string() + "'";
    EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + f + " 2>&1").Out,
              std::to_string(w) + "," + std::to_string(h) + "\n");
    const fs::path raw = file.parent_path() / "decoded.rgb";
    const Run said =
        Capture("ffmpeg -nostdin -v error -i " + f + " -f rawvideo -pix_fmt rgb24 -y '" + raw.string() + "' 2>&1");
    ASSERT_EQ(said.Code, 0) << said.Out;
    EXPECT_EQ(said.Out, "");
    const size_t frame = static_cast<size_t>(w) * h * 3;
    ASSERT_EQ(fs::file_size(raw) % frame, 0u);
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::uint8_t> buf(frame);
    for (size_t i = 0; in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(frame)); ++i)
        if (i % 7 == 0) out.push_back(buf);
    in.close();
    fs::remove(raw);
}

}  // namespace

TEST_F(Monitors, TheProgramRecordsThePrimaryMonitorWithTheCursor) {
    char pattern[] = "/tmp/msv-monitors-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    bool failed = false;
    // The layouts of the reports: primary right, none primary three wide, and both offsets.
    for (const Layout& l : {kLayouts[0], kLayouts[1], kLayouts[2]}) {
        SCOPED_TRACE(l.What);
        Apply(l.Monitors);
        PointerTo(l.X + 5, l.Y + 5);
        Program p(dir / std::to_string(l.X), MSV_PROGRAM);
        p.Start();
        XView::Found main;
        ASSERT_TRUE(Poll([&] { return (main = X.Find("Meva Screen Video 1.0")).Viewable; }, 8000))
            << "no main window; program said: " << p.Errors();
        // Centred on the primary monitor.
        EXPECT_EQ(main.X, l.X + (l.W - 250) / 2);
        EXPECT_EQ(main.Y, l.Y + (l.H - 120) / 2);

        // Level 1 (the finest), then start: over the background, onto the start face, click.
        PointerTo(main.X + 100, main.Y + 95);
        PointerTo(main.X + 100, main.Y + 65);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Sh("xdotool click 1");
        PointerTo(main.X + 30, main.Y + 100);
        PointerTo(main.X + 60, main.Y + 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long long clicked = NowMs();
        Sh("xdotool click 1");
        ASSERT_TRUE(Poll([&] { return !X.Find("Meva Screen Video 1.0").Viewable; }, 5000))
            << "the window did not go away: no recording";
        const int px = l.W / 3, py = l.H / 3 + 7;
        PointerTo(l.X + px, l.Y + py);
        XView::Cursor cursor;
        ASSERT_TRUE(Poll([&] { return (cursor = X.CursorNow()).W > 0; }, 2000));
        while (NowMs() < clicked + 2100) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A terminating signal completes the recording as Stop does.
        kill(p.Pid, SIGTERM);
        ASSERT_TRUE(Poll([&] { return p.Exited(); }, 8000)) << "the program did not end";
        EXPECT_EQ(p.Code, 0) << p.Errors();

        const std::vector<fs::path> files = p.Recordings();
        ASSERT_EQ(files.size(), 1u);
        std::vector<std::vector<std::uint8_t>> intra;
        ASSERT_NO_FATAL_FAILURE(IntraPictures(files[0], l.W, l.H, intra));
        ASSERT_FALSE(intra.empty());

        // The monitor's part of the desktop with the cursor at the pointer;
        // the same size from the root's corner for comparison.
        TBitmap want = Crop(Screen, l.X, l.Y, l.W, l.H);
        const TBitmap plain = want;
        DrawCursorAt(want, cursor, px, py);
        const TBitmap corner = Crop(Screen, 0, 0, l.W, l.H);
        const std::vector<std::uint8_t>& last = intra.back();
        const double psnr = LumaPsnr(last, want, 0, 0, l.W, l.H);
        const double fromCorner = LumaPsnr(last, corner, 0, 0, l.W, l.H);
        const int x0 = std::max(0, px - 2), y0 = std::max(0, py - 2);
        const int x1 = std::min(l.W, px + cursor.W + 2), y1 = std::min(l.H, py + cursor.H + 2);
        const double with = LumaPsnr(last, want, x0, y0, x1, y1), without = LumaPsnr(last, plain, x0, y0, x1, y1);
        std::printf("%s: %dx%d at %d,%d: %zu intra pictures, %zu bytes; last intra picture %.2f dB "
                    "(%.2f dB against the root's corner); cursor %.2f dB with, %.2f dB without\n",
                    l.What, l.W, l.H, l.X, l.Y, intra.size(), static_cast<size_t>(fs::file_size(files[0])), psnr,
                    fromCorner, with, without);
        EXPECT_GE(psnr, 38.0);
        EXPECT_GE(with, 25.0);
        EXPECT_GE(with, without + 6.0);
        failed = failed || HasFailure();
    }
    if (failed)
        std::printf("kept %s\n", dir.c_str());
    else
        fs::remove_all(dir);
}
