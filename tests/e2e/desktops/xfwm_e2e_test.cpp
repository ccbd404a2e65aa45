// The real recorder on X11 under a real window manager, xfwm4 on Xvfb (run
// by with-xvfb.sh and with-xfwm.sh): Start minimises the window, a taskbar
// brings it back (_NET_ACTIVE_WINDOW), Stop gives a complete file. xfwm4
// binds Alt+F8 itself (resizing a window), as GNOME's and KDE's managers do:
// the program then runs without its hot key and says nothing about it.
// The recording is checked against the screen, the cursor drawn in.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../common/backdrop.h"
#include "../common/e2e_program.h"
#include "../common/e2e_session.h"
#include "../common/x_window.h"

#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

void Do(const std::string& cmd) { EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd; }
void MoveTo(int x, int y) { Do("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); }

int GLastError;

// The screen as the recorder should show it with the pointer at (px, py):
// the wallpaper with X's cursor image drawn over it, its top-left corner at
// the pointer, as the recorder draws it.
QImage WithCursor(Display* dpy, const QImage& screen, int px, int py) {
    QImage out = screen.copy();
    XFixesCursorImage* c = XFixesGetCursorImage(dpy);
    if (!c) return out;
    for (int y = 0; y < c->height; ++y)
        for (int x = 0; x < c->width; ++x) {
            const int sx = px + x, sy = py + y;
            if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
            const auto s = static_cast<std::uint32_t>(c->pixels[y * c->width + x]), a = s >> 24;  // premultiplied
            const QRgb d = out.pixel(sx, sy);
            auto mix = [&](int sh, int dv) {
                return std::min<int>(255, static_cast<int>((s >> sh) & 0xFF) + (dv * (255 - static_cast<int>(a)) + 127) / 255);
            };
            out.setPixel(sx, sy, qRgb(mix(16, qRed(d)), mix(8, qGreen(d)), mix(0, qBlue(d))));
        }
    XFree(c);
    return out;
}

class Wm : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(X.Dpy, nullptr);
        XSetErrorHandler([](Display*, XErrorEvent* e) {
            GLastError = e->error_code;
            return 0;
        });
        char pattern[] = "/tmp/msv-xfwm-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        P = std::make_unique<Program>(pattern, MSV_PROGRAM);
    }
    void TearDown() override {
        const std::string dir = P->Dir.string();
        P.reset();
        if (HasFailure())
            std::printf("kept %s\n", dir.c_str());
        else
            fs::remove_all(dir);
    }
    XConnection::Found Main() {
        std::vector<XConnection::Found> all = X.Managed(kMain, false);
        return all.empty() ? XConnection::Found{} : all[0];
    }
    bool BoxShown() { return !X.Managed(kBox).empty(); }
    // A face of the window: the pointer comes near, then onto it, and clicks.
    void ClickFace(int x, int y) {
        const XConnection::Found f = Main();
        MoveTo(f.X + 30, f.Y + 100);
        Pause(200);
        MoveTo(f.X + x, f.Y + y);
        MoveTo(f.X + x + 1, f.Y + y + 1);
        Pause(400);
        Do("xdotool click 1");
    }

    XConnection X;
    std::unique_ptr<Program> P;
};

}  // namespace

TEST_F(Wm, StartMinimisesTheTaskbarBringsTheWindowBackAndStopCompletesTheFile) {
    // xfwm4 holds Alt+F8: a grab of it by anyone else is refused.
    const KeyCode f8 = XKeysymToKeycode(X.Dpy, XK_F8);
    GLastError = 0;
    XGrabKey(X.Dpy, f8, Mod1Mask, DefaultRootWindow(X.Dpy), False, GrabModeAsync, GrabModeAsync);
    XSync(X.Dpy, False);
    ASSERT_EQ(GLastError, BadAccess) << "xfwm4 does not hold Alt+F8 here";

    TBackdrop wallpaper(X.Dpy, W, H);
    P->Start();
    ASSERT_TRUE(Poll([&] { return Main().Viewable; }, 10000)) << "no main window; program said: " << P->Errors();
    const Window w = Main().Id;
    EXPECT_EQ(X.State(w), 1);

    // Alt+F8 with the window focused goes to xfwm4 (a resize of the window,
    // ended with Escape), not to the program: no box.
    X.Activate(w);
    Pause(300);
    Do("xdotool key alt+F8");
    Pause(400);
    Do("xdotool key Escape");
    Pause(1200);
    EXPECT_FALSE(BoxShown()) << "a box after Alt+F8 although xfwm4 holds it";

    ClickFace(60, 64);  // Start
    const long long clicked = NowMs();
    std::vector<fs::path> files;
    ASSERT_TRUE(Poll([&] { return (files = P->Recordings()).size() == 1; }, 5000)) << P->Errors();
    const long long appeared = NowMs();
    EXPECT_TRUE(Poll([&] { return X.State(w) == 3 && !Main().Viewable; }, 3000))
        << "Start did not minimise the window (WM_STATE " << X.State(w) << ")";
    for (int i = 0; i < 6; ++i) {
        MoveTo(100 + i * 80, 100 + i * 40);
        Pause(150);
    }
    // The pointer rests in two places, long enough for a tick to see it.
    const int p1x = W / 3, p1y = H / 3 + 7, p2x = W - 40, p2y = H - 60;
    MoveTo(p1x, p1y);
    Pause(900);
    const QImage want1 = WithCursor(X.Dpy, wallpaper.Picture, p1x, p1y);
    MoveTo(p2x, p2y);
    Pause(900);
    const QImage want2 = WithCursor(X.Dpy, wallpaper.Picture, p2x, p2y);
    // The taskbar's button: the window comes back where it was.
    X.Activate(w);
    ASSERT_TRUE(Poll([&] { return X.State(w) == 1 && Main().Viewable; }, 5000))
        << "the window did not come back through _NET_ACTIVE_WINDOW";
    Pause(300);
    ClickFace(60, 64);  // Stop
    // Stopped: the file no longer grows.
    auto size = fs::file_size(files[0]);
    EXPECT_TRUE(Poll(
        [&] {
            Pause(600);
            const auto now = fs::file_size(files[0]);
            const bool same = now == size;
            size = now;
            return same;
        },
        5000))
        << "the recording did not stop";
    ASSERT_EQ(P->Recordings().size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{17}\\.mpg"))) << name;
    Decoded d;
    ASSERT_NO_FATAL_FAILURE(CheckStream(files[0], 1280, 720, d));
    std::printf("xfwm4: Start to the file %lld ms; %zu pictures (%zu ticks)\n", appeared - clicked, d.Types.size(),
                d.Intra.size());
    EXPECT_GE(d.Intra.size(), 6u);
    EXPECT_FALSE(BoxShown());
    struct Place {
        const char* Name;
        int X, Y;
        const QImage& Want;
    };
    for (const Place& at : {Place{"middle", p1x, p1y, want1}, Place{"corner", p2x, p2y, want2}}) {
        SCOPED_TRACE(at.Name);
        const PointerSeen seen = SeePointer(
            d, at.X, at.Y, [&](int x, int y) { return at.Want.pixel(x, y); },
            [&](int x, int y) { return wallpaper.Picture.pixel(x, y); });
        std::printf("xfwm4: pointer at %s, best intra picture %zu: luma PSNR %.2f dB; %.2f dB with the cursor, "
                    "%.2f dB without\n",
                    at.Name, seen.Index, seen.Whole, seen.With, seen.Without);
        EXPECT_GE(seen.Whole, 38.0);
        EXPECT_GE(seen.With, 25.0);
        EXPECT_GE(seen.With, seen.Without + 6.0);
    }

    X.AskToClose(w);
    EXPECT_TRUE(Poll([&] { return P->Exited(); }, 5000));
    EXPECT_EQ(P->Code, 0);
    EXPECT_EQ(P->Errors(), "") << "the program said something";
}
