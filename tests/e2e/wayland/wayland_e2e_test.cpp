// The real recorder on a headless Wayland desktop (run by with-sway.sh): the
// program's window lives on XWayland, its recordings come through the
// ScreenCast portal. Driven as a person would: the compositor's pointer
// (swaymsg seat - cursor), its clicks, keys typed with wtype; every picture
// checked against grim's screenshot of the output. The recordings are
// checked with ffprobe, ffmpeg and mpeg2dec, as on X11.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../common/child_report.h"
#include "../common/e2e_program.h"
#include "../common/e2e_session.h"
#include "../common/qt_text.h"
#include "../common/scaled_reference.h"
#include "../common/x_window.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// ---------------------------------------------------------------------------
// The compositor: pointer, screenshots

void PointerTo(int x, int y) { Sh("swaymsg -q seat - cursor set " + std::to_string(x) + " " + std::to_string(y)); }
void Click() {
    Sh("swaymsg -q seat - cursor press button1");
    Sh("swaymsg -q seat - cursor release button1");
}

// The output as the compositor shows it, pointer included (a headless
// output has no cursor plane: the pointer is part of its picture).
QImage Screenshot() {
    const std::string file = (Session() / "e2e-shot.png").string();
    if (Sh("grim -o HEADLESS-1 '" + file + "'") != 0) return {};
    return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
}

// ---------------------------------------------------------------------------
// XWayland: the program's windows by title

// Sway manages XWayland's windows without an X window manager's list.
using XView = XSessionView;

// ---------------------------------------------------------------------------
// The program and its recordings

// Keys through wayvnc's keyboard, as a VNC viewer sends them (RFB 3.8, no
// authentication, over the session's socket). Its keyboard has the usual
// layout, so XWayland's key codes stay those the program grabbed.
class VncKeys {
public:
    VncKeys() {
        Fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = (Session() / "vnc.sock").string();
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        std::string version = Read(12);
        if (version.rfind("RFB 003.", 0) != 0) return;
        Write("RFB 003.008\n");
        const std::string count = Read(1);
        if (count.empty() || count[0] == 0) return;
        const std::string types = Read(static_cast<unsigned char>(count[0]));
        if (types.find('\x01') == std::string::npos) return;
        Write(std::string(1, '\x01'));
        if (Read(4) != std::string(4, '\0')) return;
        Write(std::string(1, '\x01'));  // shared
        const std::string init = Read(24);
        if (init.size() != 24) return;
        const unsigned n = static_cast<unsigned char>(init[20]) << 24 | static_cast<unsigned char>(init[21]) << 16 |
                           static_cast<unsigned char>(init[22]) << 8 | static_cast<unsigned char>(init[23]);
        Read(n);
        Ok = true;
    }
    ~VncKeys() {
        if (Fd >= 0) close(Fd);
    }
    void Key(std::uint32_t keysym, bool down) {
        const char msg[8] = {4, static_cast<char>(down), 0, 0, static_cast<char>(keysym >> 24),
                             static_cast<char>(keysym >> 16), static_cast<char>(keysym >> 8),
                             static_cast<char>(keysym)};
        Write(std::string(msg, 8));
    }
    // A key pressed with modifiers held, as a hand does it.
    void Chord(std::initializer_list<std::uint32_t> held, std::uint32_t key) {
        for (std::uint32_t k : held) Key(k, true);
        Key(key, true);
        Pause(50);
        Key(key, false);
        for (std::uint32_t k : held) Key(k, false);
    }
    bool Ok = false;

private:
    std::string Read(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r = recv(Fd, out.data() + got, n - got, 0);
            if (r <= 0) return out.substr(0, got);
            got += static_cast<size_t>(r);
        }
        return out;
    }
    void Write(const std::string& b) {
        if (send(Fd, b.data(), b.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(b.size())) Ok = false;
    }
    int Fd = -1;
};
constexpr std::uint32_t kAltL = 0xFFE9, kF8 = 0xFFC5, kReturn = 0xFF0D;

int gArgc = 1;
char gName[] = "wayland_e2e_test";
char* gArgv[] = {gName, nullptr};

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Session().empty()) << "run me inside with-sway.sh";
        ASSERT_NE(X.Dpy, nullptr) << "no XWayland";
        // The test's own Qt draws texts only; it needs no compositor of its own.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!QApplication::instance()) new QApplication(gArgc, gArgv);
        char pattern[] = "/tmp/msv-wl-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        P = std::make_unique<Program>(pattern, ProgramFile());
        PointerTo(5, 5);
    }
    void TearDown() override {
        std::string dir = P->Dir.string();
        P.reset();
        if (HasFailure())
            std::printf("kept %s\n", dir.c_str());
        else
            fs::remove_all(dir);
    }

    void StartProgram() {
        P->Start({});  // on the Wayland desktop
        XView::Found f = X.WaitShown(kMain);
        ASSERT_TRUE(f.Viewable) << "no main window; program said: " << P->Errors();
        EXPECT_EQ(f.W, 250);
        EXPECT_EQ(f.H, 120);
        L = f.X;
        T = f.Y;
    }
    void MoveTo(int x, int y) { PointerTo(L + x, T + y); }
    // The start face under the pointer, then its click; returns the time of the click.
    long long ClickStart() {
        MoveTo(30, 100);
        Pause(200);
        const QImage away = Screenshot();
        MoveTo(60, 64);
        // The face lights up under the pointer (looked at left of and above
        // the pointer, where its picture is not).
        EXPECT_TRUE(Poll(
            [&] {
                const QImage now = Screenshot();
                if (now.isNull() || away.isNull()) return false;
                for (int y = T + 46; y < T + 62; ++y)
                    for (int x = L + 45; x < L + 58; ++x)
                        if (now.pixel(x, y) != away.pixel(x, y)) return true;
                return false;
            },
            5000))
            << "the start face does not show under the pointer";
        const long long t = NowMs();
        Click();
        return t;
    }
    // The stop face shows over the recording face while the pointer is near.
    void ClickStop() {
        XView::Found f = X.Find(kMain);
        if (f.Viewable) {
            L = f.X;
            T = f.Y;
        }
        MoveTo(30, 100);
        MoveTo(60, 64);
        MoveTo(61, 65);
        Pause(300);
        Click();
    }
    // The one error box of the program: its text, then closed.
    void ExpectOneBoxSaying(const QString& text) {
        PointerTo(5, 5);  // off the box's text
        XView::Found box = X.WaitShown(kBox, 15000);
        ASSERT_TRUE(box.Viewable) << "no error box";
        Pause(300);
        EXPECT_EQ(X.All(kBox).size(), 1u) << "more than one box";
        QImage s;
        // Where the compositor placed it by now.
        EXPECT_TRUE(Poll(
            [&] {
                box = X.Find(kBox);
                return ShowsText(s = Screenshot(), box.X, box.Y, box.W, box.H, text);
            },
            5000))
            << "the box does not say: " << text.toStdString();
        s.save(QString::fromStdString((P->Dir / "box.png").string()));
        X.AskToClose(box.Id);
        EXPECT_TRUE(Poll([&] { return !X.Find(kBox).Viewable; }, 5000));
    }

    XView X{XView::kTopLevel};
    int L = 0, T = 0;
    std::unique_ptr<Program> P;
};

}  // namespace

TEST_F(Desktop, APersonRecordsTheWaylandScreen) {
    StartProgram();
    ASSERT_TRUE(P->Recordings().empty());
    const long long clicked = ClickStart();
    // The recording starts once the portal granted the screen: the file appears.
    std::vector<fs::path> files;
    ASSERT_TRUE(Poll([&] { return (files = P->Recordings()).size() == 1; }, 8000))
        << "no recording; program said: " << P->Errors();
    EXPECT_FALSE(X.Find(kBox).Viewable) << "an error box at start";

    // The pointer in two places, each with the compositor's own picture of it.
    const int p1x = W / 3, p1y = H / 3 + 7, p2x = W - 6, p2y = H - 5;
    PointerTo(p1x, p1y);
    Pause(700);
    const QImage shot1 = Screenshot();
    PointerTo(p1x + 300, p1y + 200);
    Pause(100);
    const QImage away1 = Screenshot();  // the same screen without the pointer at p1
    PointerTo(p2x, p2y);
    Pause(700);
    const QImage shot2 = Screenshot();
    PointerTo(p2x - 400, p2y - 300);
    Pause(100);
    const QImage away2 = Screenshot();
    ClickStop();
    const long long stopClick = NowMs();

    EXPECT_TRUE(Poll([&] { return !P->Exited() && P->Recordings().size() == 1; }, 1000));
    Pause(500);
    ASSERT_EQ((files = P->Recordings()).size(), 1u);
    const std::string name = files[0].filename().string();
    ASSERT_TRUE(std::regex_match(name, std::regex("[0-9]{17}\\.mpg"))) << name;
    const long long started = NameTime(name.substr(0, 17));
    EXPECT_GE(started, clicked - 50) << name;
    EXPECT_LE(started, clicked + 3000) << name;
    Decoded d;
    ASSERT_NO_FATAL_FAILURE(CheckStream(files[0], W, H, d));
    const int ticks = static_cast<int>(d.Intra.size());
    const double seconds = static_cast<double>(stopClick - started) / 1000.0;
    std::printf("wayland: %d ticks in %.2f s of recording, %zu bytes\n", ticks, seconds,
                static_cast<size_t>(fs::file_size(files[0])));
    EXPECT_GE(ticks, 4);
    EXPECT_LE(ticks, static_cast<int>(seconds * 4) + 1);

    struct Place {
        const char* Name;
        int X, Y;
        const QImage& With;
        const QImage& Without;
    };
    for (const Place& at : {Place{"middle", p1x, p1y, shot1, away1}, Place{"corner", p2x, p2y, shot2, away2}}) {
        SCOPED_TRACE(at.Name);
        ASSERT_FALSE(at.With.isNull());
        const PointerSeen seen = SeePointer(
            d, at.X, at.Y, [&](int x, int y) { return at.With.pixel(x, y); },
            [&](int x, int y) { return at.Without.pixel(x, y); });
        std::printf("wayland: pointer at %s, best intra picture %zu: luma PSNR %.2f dB against grim\n", at.Name,
                    seen.Index, seen.Whole);
        EXPECT_GE(seen.Whole, 38.0);
        std::printf("wayland: pointer at %s: %.2f dB with the pointer, %.2f dB without\n", at.Name, seen.With,
                    seen.Without);
        EXPECT_GE(seen.With, 20.0);
        EXPECT_GE(seen.With, seen.Without + 6.0);
    }

    // A second recording in the same run: no question, the same road.
    ClickStart();
    ASSERT_TRUE(Poll([&] { return P->Recordings().size() == 2; }, 8000)) << P->Errors();
    Pause(1200);
    ClickStop();
    Pause(500);
    files = P->Recordings();
    ASSERT_EQ(files.size(), 2u);
    Decoded second;
    ASSERT_NO_FATAL_FAILURE(CheckStream(files[1], W, H, second));
    EXPECT_GE(second.Intra.size(), 2u);

    X.AskToClose(X.Find(kMain).Id);
    EXPECT_TRUE(Poll([&] { return P->Exited(); }, 5000));
    EXPECT_EQ(P->Code, 0) << P->Errors();
}

// A program the recorder starts while it records (the About box's link
// starts the desktop's URL opener) holds no descriptor of the recorder's:
// not the PipeWire connection of the cast, the session bus, the X
// connections, the signal pipe or the recording file.
TEST_F(Desktop, AChildStartedWhileRecordingInheritsNothing) {
    ChildReport child(MSV_CHILD_REPORT, P->Dir);
    StartProgram();
    ClickStart();
    ASSERT_TRUE(Poll([&] { return P->Recordings().size() == 1; }, 8000)) << P->Errors();
    Pause(600);
    // The title area opens the About box (the window stays on a desktop without minimising).
    MoveTo(100, 22);
    Pause(200);
    Click();
    XView::Found about = X.WaitShown("关于");
    ASSERT_TRUE(about.Viewable) << "no About box";
    Pause(300);
    about = X.Find("关于");
    PointerTo(about.X + 120, about.Y + 32);
    Pause(200);
    Click();
    ASSERT_TRUE(child.Wait(10000)) << "the opener was not started; program said: " << P->Errors();
    std::printf("wayland: the opener's report:\n%s", child.Text().c_str());
    EXPECT_NE(child.Text().find("url tencent://"), std::string::npos);
    EXPECT_EQ(child.Inherited(), std::vector<std::string>{});
    EXPECT_EQ(child.SegmentsOf(P->Pid), std::vector<std::string>{});
    X.AskToClose(about.Id);
    EXPECT_TRUE(Poll([&] { return !X.Find("关于").Viewable; }, 5000));
    ClickStop();
    Pause(500);
    EXPECT_EQ(P->Recordings().size(), 1u);
    X.AskToClose(X.Find(kMain).Id);
    EXPECT_TRUE(Poll([&] { return P->Exited(); }, 5000));
    EXPECT_EQ(P->Code, 0) << P->Errors();
}

// Sessions with --chooser=script: the portal asks chooser.sh, which answers
// with chooser.answer (empty: the user cancelled the portal's chooser).
TEST_F(Desktop, ARefusalLeavesNothingAndTheNextStartAsksAgain) {
    const fs::path answer = Session() / "chooser.answer", log = Session() / "chooser.log";
    auto asked = [&] {
        const std::string t = ReadText(log);
        return std::count(t.begin(), t.end(), '\n');
    };
    ASSERT_NE(ReadText(Session() / "portal-wlr.config").find("chooser_type=simple"), std::string::npos)
        << "needs with-sway.sh --chooser=script";
    StartProgram();
    std::ofstream(answer) << "";
    ClickStart();
    ExpectOneBoxSaying("The screen capture was not allowed.");
    EXPECT_EQ(asked(), 1);
    Pause(500);
    EXPECT_TRUE(P->Recordings().empty());
    EXPECT_TRUE(fs::is_empty(P->Dir / "cwd"));

    // Idle again: the start face takes the next click, and this time the user allows.
    std::ofstream(answer) << "HEADLESS-1\n";
    ClickStart();
    ASSERT_TRUE(Poll([&] { return P->Recordings().size() == 1; }, 8000)) << P->Errors();
    EXPECT_EQ(asked(), 2);
    Pause(1000);
    ClickStop();
    // Later starts of this run go through without a question.
    std::ofstream(answer) << "";
    ClickStart();
    ASSERT_TRUE(Poll([&] { return P->Recordings().size() == 2; }, 8000)) << P->Errors();
    Pause(1000);
    ClickStop();
    EXPECT_EQ(asked(), 2);
    EXPECT_FALSE(X.Find(kBox).Viewable);
    Pause(500);
    for (const fs::path& f : P->Recordings()) {
        SCOPED_TRACE(f.filename().string());
        Decoded d;
        ASSERT_NO_FATAL_FAILURE(CheckStream(f, W, H, d));
        EXPECT_GE(d.Intra.size(), 2u);
    }
}

// The desktop's dialog stays open: no file meanwhile, the window still
// answers, and closing it ends the program at once.
TEST_F(Desktop, WhileTheDesktopAsksTheProgramCanBeClosed) {
    ASSERT_NE(ReadText(Session() / "portal-wlr.config").find("chooser_type=simple"), std::string::npos)
        << "needs with-sway.sh --chooser=script";
    StartProgram();
    std::ofstream(Session() / "chooser.answer") << "wait";
    ClickStart();
    Pause(1500);
    EXPECT_TRUE(P->Recordings().empty());
    EXPECT_FALSE(X.Find(kBox).Viewable);
    // The window still answers the pointer: the first level's face lights
    // up (looked at above the pointer, where the pointer's picture is not).
    MoveTo(100, 95);
    Pause(200);
    const QImage before = Screenshot();
    MoveTo(100, 68);
    EXPECT_TRUE(Poll(
        [&] {
            const QImage now = Screenshot();
            if (now.isNull() || before.isNull()) return false;
            for (int y = T + 59; y < T + 67; ++y)
                for (int x = L + 96; x < L + 119; ++x)
                    if (now.pixel(x, y) != before.pixel(x, y)) return true;
            return false;
        },
        3000))
        << "the window does not answer while the desktop asks";
    // A close request (the desktop's close, a taskbar's "close") ends it.
    X.AskToClose(X.Find(kMain).Id);
    EXPECT_TRUE(Poll([&] { return P->Exited(); }, 5000)) << "the program did not end";
    EXPECT_EQ(P->Code, 0) << P->Errors();
    EXPECT_TRUE(P->Recordings().empty());
}

// Sessions with --no-portal.
TEST_F(Desktop, WithoutAPortalStartSaysSoAndLeavesNoFile) {
    ASSERT_EQ(std::getenv("MSV_PORTAL"), std::string("0")) << "needs with-sway.sh --no-portal";
    StartProgram();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 1));
        ClickStart();
        ExpectOneBoxSaying("Cannot capture the screen: no screen-cast portal on the session bus.");
        Pause(300);
        EXPECT_TRUE(P->Recordings().empty());
    }
    X.AskToClose(X.Find(kMain).Id);
    EXPECT_TRUE(Poll([&] { return P->Exited(); }, 5000));
    EXPECT_EQ(P->Code, 0) << P->Errors();
}

// While a recording runs: the output's mode changes (the encoder refuses
// the grabs of the new size, as on X11), then the portal's backend dies
// (the recording stops as Stop does and says why, once).
TEST_F(Desktop, FailuresWhileRecording) {
    StartProgram();
    ClickStart();
    std::vector<fs::path> files;
    ASSERT_TRUE(Poll([&] { return (files = P->Recordings()).size() == 1; }, 8000)) << P->Errors();
    PointerTo(W / 2, H / 2);
    Pause(800);

    ASSERT_EQ(Sh("swaymsg -q output HEADLESS-1 resolution 1024x768"), 0);
    EXPECT_TRUE(X.WaitShown(kBox, 5000).Viewable) << "no box after the mode change";
    Pause(600);
    Sh("swaymsg -q output HEADLESS-1 resolution 1280x720");
    // One box per failed tick; once the size is back, no more come.
    PointerTo(5, 5);  // off the box's text
    Pause(1500);
    QImage s;
    EXPECT_TRUE(Poll(
        [&] {
            // Boxes pile up, one a failed tick: the one on top shows its text.
            s = Screenshot();
            for (const XView::Found& b : X.All(kBox))
                if (ShowsText(s, b.X, b.Y, b.W, b.H, "Corvexa: Bitmap has different size")) return true;
            return false;
        },
        5000))
        << "the box does not give the encoder's message";
    s.save(QString::fromStdString((P->Dir / "mode-change.png").string()));
    for (int i = 0; i < 40 && X.Find(kBox).Viewable; ++i) {
        for (const XView::Found& b : X.All(kBox)) X.AskToClose(b.Id);
        Pause(300);
    }
    EXPECT_FALSE(X.Find(kBox).Viewable);
    const auto grown = fs::file_size(files[0]);
    PointerTo(W / 2 + 30, H / 2 + 10);
    EXPECT_TRUE(Poll([&] { return fs::file_size(files[0]) > grown; }, 5000)) << "the recording went no further";

    // The cast ends from outside.
    kill(std::atoi(ReadText(Session() / "pids" / "portal-wlr.pid").c_str()), SIGTERM);
    ExpectOneBoxSaying("The desktop ended the screen cast.");
    const auto size = fs::file_size(files[0]);
    Pause(1000);
    EXPECT_EQ(fs::file_size(files[0]), size) << "still recording after the cast ended";
    EXPECT_EQ(P->Recordings().size(), 1u);
    Decoded d;
    ASSERT_NO_FATAL_FAILURE(CheckStream(files[0], W, H, d));
    EXPECT_GE(d.Intra.size(), 3u);
    X.AskToClose(X.Find(kMain).Id);
    EXPECT_TRUE(Poll([&] { return P->Exited(); }, 5000));
    EXPECT_EQ(P->Code, 0) << P->Errors();
}

// An output wider than MPEG-1 codes: the recording is 4095x1152, what the
// compositor shows (pointer included) shrunk, as ImageMagick's area mean of
// grim's screenshot has it.
TEST_F(Desktop, AWideOutputIsRecordedScaledToFit) {
    constexpr int SW = 5120, SH = 1440, PW = 4095, PH = 1152;
    ASSERT_EQ(Sh("swaymsg -q output HEADLESS-1 resolution 5120x1440"), 0);
    struct TBack {
        ~TBack() { Sh("swaymsg -q output HEADLESS-1 resolution 1280x720"); }
    } back;
    StartProgram();
    ClickStart();
    std::vector<fs::path> files;
    ASSERT_TRUE(Poll([&] { return (files = P->Recordings()).size() == 1; }, 8000)) << P->Errors();
    EXPECT_FALSE(X.Find(kBox).Viewable) << "an error box at start";
    PointerTo(SW - 700, SH / 2 + 11);
    Pause(900);
    const fs::path shot = P->Dir / "wide.png";
    ASSERT_EQ(Sh("grim -o HEADLESS-1 '" + shot.string() + "'"), 0);
    Pause(600);
    ClickStop();
    Pause(500);
    ASSERT_EQ((files = P->Recordings()).size(), 1u);
    Decoded d;
    ASSERT_NO_FATAL_FAILURE(CheckStream(files[0], PW, PH, d));
    ASSERT_GE(d.Intra.size(), 3u);
    const TBitmap area = ReferenceScalingOf(shot, PW, PH, "-scale", P->Dir);
    const TBitmap box = ReferenceScalingOf(shot, PW, PH, "-filter Box -resize", P->Dir);
    const TBitmap lanczos = ReferenceScalingOf(shot, PW, PH, "-resize", P->Dir);
    ASSERT_EQ(area.Width(), PW);
    auto psnr = [&](const std::vector<std::uint8_t>& rgb, const TBitmap& want) {
        return e2e::LumaPsnr(rgb, PW, [&](int x, int y) { return want.Pixel(x, y); }, 0, 0, PW, PH);
    };
    // The pictures after the pointer settled and before Stop's pointer moves.
    double best = 0;
    size_t bestI = 0;
    for (size_t i = 0; i < d.Intra.size(); ++i) {
        const double p = psnr(d.Intra[i], area);
        if (p > best) best = p, bestI = i;
    }
    std::printf("wayland: %dx%d output recorded at %dx%d, %zu intra pictures, %zu bytes; best intra picture %zu "
                "against ImageMagick's scalings of grim's screenshot: -scale %.2f dB, -filter Box -resize %.2f dB, "
                "-resize %.2f dB\n",
                SW, SH, PW, PH, d.Intra.size(), static_cast<size_t>(fs::file_size(files[0])), bestI, best,
                psnr(d.Intra[bestI], box), psnr(d.Intra[bestI], lanczos));
    EXPECT_GE(best, 35.0);
    X.AskToClose(X.Find(kMain).Id);
    EXPECT_TRUE(Poll([&] { return P->Exited(); }, 5000));
    EXPECT_EQ(P->Code, 0) << P->Errors();
}

// Alt+F8 reaches the program while one of its XWayland windows has the
// keyboard; the "ALTF8" box then shows and the window comes forward.
TEST_F(Desktop, TheHotKeyWhileTheWindowHasTheKeyboard) {
    StartProgram();
    MoveTo(30, 100);
    Click();  // the window takes the keyboard
    Pause(300);
    VncKeys keys;
    ASSERT_TRUE(keys.Ok) << "no VNC session with wayvnc";
    keys.Chord({kAltL}, kF8);
    XView::Found box = X.WaitShown(kBox, 5000);
    ASSERT_TRUE(box.Viewable) << "no ALTF8 box";
    PointerTo(5, 5);
    EXPECT_TRUE(Poll(
        [&] {
            box = X.Find(kBox);
            return ShowsText(Screenshot(), box.X, box.Y, box.W, box.H, "ALTF8");
        },
        5000));
    X.AskToClose(box.Id);
    EXPECT_TRUE(Poll([&] { return !X.Find(kBox).Viewable; }, 5000));
}
