// The Wayland capture source on a real headless desktop (run by
// with-sway.sh): the portal's conversation, the PipeWire stream, and the
// ways a cast can fail, each against what the compositor itself shows
// (grim's screenshot of the output).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "portal.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Session() {
    const char* s = std::getenv("MSV_SESSION");
    return s ? s : "";
}

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string ReadText(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Runs the Qt loop for a while, or until pred holds.
bool SpinUntil(const std::function<bool()>& pred, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// What the compositor shows on the output now.
QImage Screenshot() {
    const std::string file = Session() + "/shot.png";
    if (Sh("grim -o HEADLESS-1 '" + file + "'") != 0) return {};
    return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
}

// Pixels of a grab that differ from the screenshot by more than tol in a channel.
long Differs(const TBitmap& grab, const QImage& shot, int tol = 0) {
    if (shot.width() != grab.Width() || shot.height() != grab.Height()) return -1;
    long bad = 0;
    for (int y = 0; y < grab.Height(); ++y)
        for (int x = 0; x < grab.Width(); ++x) {
            const std::uint32_t a = grab.Pixel(x, y), b = shot.pixel(x, y) & 0xFFFFFF;
            for (int sh = 0; sh <= 16; sh += 8)
                if (std::abs(int(a >> sh & 0xFF) - int(b >> sh & 0xFF)) > tol) {
                    ++bad;
                    break;
                }
        }
    return bad;
}

int Pid(const std::string& name) { return std::atoi(ReadText(Session() + "/pids/" + name + ".pid").c_str()); }

struct Source {
    std::unique_ptr<vcl::ICaptureSource> S = vcl::CreatePortalCapture();
    std::string Ended;
    int EndedCount = 0;
    Source() {
        S->OnEnded = [this](const std::string& why) {
            Ended = why;
            ++EndedCount;
        };
    }
    // Open while the pointer moves, as it does when a person clicks start.
    // The portal backend here sends a cast's first picture only once the
    // screen changes (see portalcapture.cpp); its very first cast sends one
    // at once, but that one is lost when it goes out before our end of the
    // stream is ready, which a loaded machine makes likely. Without a window
    // of ours, only the pointer changes the screen.
    std::string OpenError() {
        QTimer jiggle;
        int n = 0;
        QObject::connect(&jiggle, &QTimer::timeout, [&] {
            ++n;
            Sh("swaymsg -q seat - cursor set " + std::to_string(700 + n % 2 * 8) + " 420");
        });
        jiggle.start(150);
        try {
            S->Open();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    TBitmap Grab() {
        const vcl::TPoint size = S->ScreenSize();
        TBitmap b(size.X, size.Y, TPixelFormat::pf32bit);
        S->Grab(b);
        return b;
    }
};

// Waits until the grabs show what the compositor shows. The backend sends
// a frame only where the screen changed, so the pointer goes to a new spot
// now and then (each time it stays put long enough for a frame to show it).
bool GrabsCatchUp(Source& src, int ms) {
    int n = 0;
    auto move = Clock::now();
    return SpinUntil(
        [&] {
            if (Clock::now() >= move) {
                ++n;
                Sh("swaymsg -q seat - cursor set " + std::to_string(600 + n % 2 * 8) + " 400");
                move = Clock::now() + std::chrono::milliseconds(700);
            }
            return Differs(src.Grab(), Screenshot()) == 0;
        },
        ms);
}

int gArgc = 1;
char gName[] = "portal_capture_test";
char* gArgv[] = {gName, nullptr};

class Portal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Session().empty()) << "run me inside with-sway.sh";
        if (!QCoreApplication::instance()) new QCoreApplication(gArgc, gArgv);
        Sh("swaymsg -q seat - cursor set 700 420");
    }
    std::string Mode() const { return ReadText(Session() + "/portal-wlr.config"); }
};

}  // namespace

TEST_F(Portal, TheGrantedMonitorIsWhatTheCompositorShows) {
    ASSERT_TRUE(vcl::IsWaylandSession());
    Source src;
    const auto t0 = Clock::now();
    ASSERT_EQ(src.OpenError(), "");
    std::printf("first cast open in %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    const vcl::TPoint size = src.S->ScreenSize();
    EXPECT_EQ(size.X, 1280);
    EXPECT_EQ(size.Y, 720);
    // The compositor draws the cursor in: none to draw on top.
    EXPECT_FALSE(src.S->CursorImage().Visible);
    // The pointer now rests; the frames that showed it moving may still come.
    QImage shot;
    EXPECT_TRUE(SpinUntil([&] { return Differs(src.Grab(), shot = Screenshot()) == 0; }, 3000));
    // A still screen sends nothing new: later grabs give the same picture.
    SpinUntil([] { return false; }, 600);
    EXPECT_EQ(Differs(src.Grab(), shot), 0);
    // The pointer moves: the stream follows (the cursor is in its pictures).
    Sh("swaymsg -q seat - cursor set 200 200");
    long changed = 0;
    EXPECT_TRUE(SpinUntil([&] { return (changed = Differs(src.Grab(), shot)) > 0; }, 3000));
    EXPECT_TRUE(SpinUntil([&] { return Differs(src.Grab(), Screenshot()) == 0; }, 3000));
    src.S->Close();
    EXPECT_EQ(src.EndedCount, 0) << "closing is not an end from outside";
    // Again in the same run.
    ASSERT_EQ(src.OpenError(), "");
    EXPECT_TRUE(SpinUntil([&] { return Differs(src.Grab(), Screenshot()) == 0; }, 3000));
    src.S->Close();
}

// The compositor says where each frame changed: the picture kept from one
// grab to the next and brought up to date only there is still what the
// compositor shows.
TEST_F(Portal, APictureKeptByTheDamageIsWhatTheCompositorShows) {
    Source src;
    ASSERT_EQ(src.OpenError(), "");
    const vcl::TPoint size = src.S->ScreenSize();
    TBitmap kept(size.X, size.Y, TPixelFormat::pf32bit);
    EXPECT_TRUE(src.S->GrabChanges(kept, {0, 0, size.X, size.Y}).All);
    long long area = 0;
    int followed = 0, steps = 0;
    for (const vcl::TPoint p : {vcl::TPoint{200, 200}, vcl::TPoint{210, 204}, vcl::TPoint{900, 600},
                                vcl::TPoint{1279, 719}, vcl::TPoint{0, 0}, vcl::TPoint{640, 360}}) {
        SCOPED_TRACE(std::to_string(p.X) + "," + std::to_string(p.Y));
        Sh("swaymsg -q seat - cursor set " + std::to_string(p.X) + " " + std::to_string(p.Y));
        EXPECT_TRUE(SpinUntil(
            [&] {
                const vcl::TScreenChanges c = src.S->GrabChanges(kept, {0, 0, size.X, 16});
                if (!c.All && !c.Rects.empty()) {
                    ++followed;
                    for (const vcl::TRect& r : c.Rects) area += static_cast<long long>(r.Width()) * r.Height();
                }
                ++steps;
                return Differs(kept, Screenshot()) == 0;
            },
            3000));
    }
    src.S->Close();
    EXPECT_GT(followed, 0) << "the compositor's damage was used";
    std::printf("%d grabs, %d followed damage, %.2f %% of the screen each on average\n", steps, followed,
                100.0 * static_cast<double>(area) / std::max(followed, 1) / (size.X * size.Y));
}

// Sessions with --chooser=script: the portal asks chooser.sh, which answers
// with chooser.answer; an empty answer is a cancelled chooser.
TEST_F(Portal, ARefusalThenOnePermissionForTheWholeRun) {
    ASSERT_NE(Mode().find("chooser_type=simple"), std::string::npos) << "needs with-sway.sh --chooser=script";
    const std::string log = Session() + "/chooser.log";
    auto asked = [&] {
        const std::string t = ReadText(log);
        return std::count(t.begin(), t.end(), '\n');
    };
    Source src;
    WriteText(Session() + "/chooser.answer", "");
    EXPECT_EQ(src.OpenError(), "The screen capture was not allowed.");
    EXPECT_EQ(asked(), 1);
    // Nothing is left open: the next try asks again, and is allowed.
    WriteText(Session() + "/chooser.answer", "HEADLESS-1\n");
    ASSERT_EQ(src.OpenError(), "");
    EXPECT_EQ(asked(), 2);
    EXPECT_EQ(src.S->ScreenSize().X, 1280);
    EXPECT_TRUE(SpinUntil([&] { return Differs(src.Grab(), Screenshot()) == 0; }, 3000));
    src.S->Close();
    // Later starts in the same run reuse the permission: nobody is asked.
    WriteText(Session() + "/chooser.answer", "");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(src.OpenError(), "") << "start " << i + 3;
        EXPECT_EQ(src.S->ScreenSize().X, 1280);
        src.S->Close();
    }
    EXPECT_EQ(asked(), 2);
    // A new run of the program starts without a permission.
    Source fresh;
    EXPECT_EQ(fresh.OpenError(), "The screen capture was not allowed.");
    EXPECT_EQ(asked(), 3);
}

// Sessions with --no-pipewire: the portal is there, PipeWire is not.
TEST_F(Portal, WithoutPipeWireOpenSaysSo) {
    ASSERT_EQ(std::getenv("MSV_PIPEWIRE"), std::string("0")) << "needs with-sway.sh --no-pipewire";
    Source src;
    const auto t0 = Clock::now();
    const std::string err = src.OpenError();
    std::printf("open without PipeWire: %s\n", err.c_str());
    EXPECT_EQ(err.rfind("Cannot capture the screen", 0), 0u) << err;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(src.EndedCount, 0);
}

// Sessions with --no-portal.
TEST_F(Portal, WithoutAPortalOpenSaysSo) {
    ASSERT_EQ(std::getenv("MSV_PORTAL"), std::string("0")) << "needs with-sway.sh --no-portal";
    Source src;
    const auto t0 = Clock::now();
    const std::string err = src.OpenError();
    EXPECT_NE(err.find("no screen-cast portal"), std::string::npos) << err;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    // Nothing to grab: an empty screen, and no end reported.
    EXPECT_EQ(src.S->ScreenSize().X, 0);
    EXPECT_EQ(src.EndedCount, 0);
}

// The output's mode changes while a cast runs: the grabs take the new size,
// which the recorder's encoder then refuses, as on X11.
TEST_F(Portal, AModeChangeGivesGrabsOfTheNewSize) {
    Source src;
    ASSERT_EQ(src.OpenError(), "");
    ASSERT_EQ(src.S->ScreenSize().X, 1280);
    // The new size is there once the stream has it, without waiting for a
    // frame: on a still screen a frame of the new mode may not come at all.
    ASSERT_EQ(Sh("swaymsg -q output HEADLESS-1 resolution 1024x768"), 0);
    vcl::TPoint size;
    EXPECT_TRUE(SpinUntil([&] { return (size = src.S->ScreenSize()).X == 1024; }, 5000)) << size.X << "x" << size.Y;
    EXPECT_EQ(size.Y, 768);
    EXPECT_EQ(src.EndedCount, 0) << src.Ended;
    EXPECT_TRUE(GrabsCatchUp(src, 5000));
    Sh("swaymsg -q output HEADLESS-1 resolution 1280x720");
    EXPECT_TRUE(SpinUntil([&] { return (size = src.S->ScreenSize()).X == 1280; }, 5000)) << size.X << "x" << size.Y;
    EXPECT_EQ(size.Y, 720);
    EXPECT_TRUE(GrabsCatchUp(src, 5000));
    src.S->Close();
}

// The cast ends from outside while it runs: the portal's backend dies, or
// PipeWire does. Each is told once, with a reason.
TEST_F(Portal, ACastEndedFromOutsideIsToldOnce) {
    struct Case {
        const char* What;
        std::function<void()> End, Undo;
    };
    const std::string xdpw = std::getenv("MSV_XDPW") ? std::getenv("MSV_XDPW") : "";
    const Case cases[] = {
        {"portal backend stopped", [] { kill(Pid("portal-wlr"), SIGTERM); },
         [&] {
             // Back for the next case, under its name on the bus.
             Sh("'" + xdpw + "' -r -c '" + Session() + "/portal-wlr.config' >>'" + Session() +
                "/portal-wlr.log' 2>&1 & echo $! >'" + Session() + "/pids/portal-wlr.pid'");
             SpinUntil([] { return false; }, 800);
         }},
        {"PipeWire stopped", [] { kill(Pid("pipewire"), SIGTERM); }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Source src;
        ASSERT_EQ(src.OpenError(), "");
        SpinUntil([] { return false; }, 300);
        EXPECT_EQ(src.EndedCount, 0);
        c.End();
        EXPECT_TRUE(SpinUntil([&] { return src.EndedCount > 0; }, 5000)) << "no end reported";
        SpinUntil([] { return false; }, 500);
        EXPECT_EQ(src.EndedCount, 1);
        EXPECT_FALSE(src.Ended.empty());
        std::printf("%s: %s\n", c.What, src.Ended.c_str());
        // Grabs after the end keep the last picture, and Close is quiet.
        EXPECT_EQ(src.Grab().Width(), 1280);
        src.S->Close();
        EXPECT_EQ(src.EndedCount, 1);
        c.Undo();
    }
}
