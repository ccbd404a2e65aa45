// The real recorder on a headless GNOME or KDE Plasma desktop (run by
// with-gnome.sh or with-kde.sh): the program's window lives on XWayland, its
// recordings come through the desktop's ScreenCast portal, and the portal
// asks with the desktop's own dialog. Driven as a person would: the dialog
// with the compositor's own pointer (the session's driver, MSV_DRIVE), the
// program's window with XWayland's (xdotool), the window brought back as a
// taskbar does (_NET_ACTIVE_WINDOW). Every recording is checked with
// ffprobe, ffmpeg and mpeg2dec, its pictures against the compositor's own
// screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../common/e2e_program.h"
#include "../common/e2e_session.h"
#include "../common/qt_text.h"
#include "../common/backdrop.h"
#include "../common/x_window.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// ---------------------------------------------------------------------------
// The desktop: its compositor, its portal's backend and its dialog

struct TSpot {
    int X, Y;
    QRgb Want;
};
struct TDesktop {
    const char* Name;
    const char* Compositor;  // pid file under pids/, and the log beside it
    const char* Backend;     // the portal's backend, the same way
    std::vector<TSpot> Dialog;  // plain ground of the dialog, where nothing else is drawn
};

// The dialogs as they open on a 1280x720 monitor: centred, of a fixed size.
const TDesktop kGnome{"GNOME", "mutter", "portal-gnome",
                      {{640, 480, 0xfafafa}, {390, 480, 0xfafafa}, {700, 222, 0xebebeb}}};
const TDesktop kKde{"KDE", "kwin", "portal-kde",
                    {{640, 500, 0xffffff}, {500, 106, 0xeff0f1}, {640, 580, 0xeff0f1}}};

const TDesktop* Desktop() {
    const std::string d = Env("MSV_DESKTOP");
    return d == "gnome" ? &kGnome : d == "kde" ? &kKde : nullptr;
}

int PidOf(const char* name) { return std::atoi(ReadText(Session() / "pids" / (std::string(name) + ".pid")).c_str()); }
bool Alive(const char* name) {
    const int pid = PidOf(name);
    return pid > 0 && kill(pid, 0) == 0;
}

// The session's driver (drive-gnome.py, drive-kde.py): the compositor's own
// pointer and keys, its picture of the monitor, cursor included, and the
// clicks into the desktop's dialog (choose, share, cancel).
class TDriver {
public:
    TDriver() {
        const std::string drive = Env("MSV_DRIVE");
        int in[2], out[2];
        if (drive.empty() || pipe(in) != 0 || pipe(out) != 0) return;
        Pid = fork();
        if (Pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(drive.c_str(), drive.c_str(), "serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        To = fdopen(in[1], "w");
        From = fdopen(out[0], "r");
        Ok = Line() == "ready";
    }
    ~TDriver() {
        if (To) fclose(To);
        if (From) fclose(From);
        if (Pid > 0) {
            // It ends when its input does; a stuck one is not waited for long.
            for (int i = 0; i < 50 && waitpid(Pid, nullptr, WNOHANG) == 0; ++i) Pause(20);
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }
    // One command; "ok", or what went wrong.
    std::string Do(const std::string& command) {
        if (!To) return "no driver";
        std::fprintf(To, "%s\n", command.c_str());
        std::fflush(To);
        return Line();
    }
    void Move(int x, int y) { EXPECT_EQ(Do("move " + std::to_string(x) + " " + std::to_string(y)), "ok"); }
    QImage Shot() {
        const std::string file = (Session() / "e2e-shot").string();
        fs::remove(file);
        if (Do("shot " + file) != "ok") return {};
        return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    }
    bool Ok = false;

private:
    std::string Line() {
        char buf[4096];
        if (!From || !std::fgets(buf, sizeof buf, From)) return "the driver ended";
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    pid_t Pid = -1;
    FILE* To = nullptr;
    FILE* From = nullptr;
};

bool Shows(const QImage& s, const std::vector<TSpot>& spots) {
    if (s.width() != W || s.height() != H) return false;
    for (const TSpot& p : spots) {
        const QRgb c = s.pixel(p.X, p.Y);
        if (std::abs(qRed(c) - qRed(p.Want)) > 6 || std::abs(qGreen(c) - qGreen(p.Want)) > 6 ||
            std::abs(qBlue(c) - qBlue(p.Want)) > 6)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// XWayland: the program's windows as the window manager lists them

using XView = XSessionView;

// XWayland's pointer, for the program's own windows: the compositor's
// pointer reaches only its native ones in these sessions. Both go to the
// spot, so that the compositor gives the pointer to the window under it.
void XMove(TDriver& drive, int x, int y) {
    drive.Move(x, y);
    Sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
}
void XClick() { Sh("xdotool click 1"); }

bool GBackendEnded;  // a test ended the portal's backend itself (for the rest of the session)

int gArgc = 1;
char gName[] = "desktop_e2e_test";
char* gArgv[] = {gName, nullptr};

class OnDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        D = Desktop();
        ASSERT_NE(D, nullptr) << "run me inside with-gnome.sh or with-kde.sh";
        ASSERT_NE(X.Dpy, nullptr) << "no XWayland";
        ASSERT_TRUE(Drive.Ok) << "the session's driver did not start";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the test's own Qt only draws texts and pictures
        if (!QApplication::instance()) new QApplication(gArgc, gArgv);
        Backdrop = std::make_unique<TBackdrop>(X.Dpy, W, H);
        char pattern[] = "/tmp/msv-desk-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        P = std::make_unique<Program>(pattern, ProgramFile());
    }
    void TearDown() override {
        // A compositor that died is its own failure, told apart from ours.
        if (!Alive(D ? D->Compositor : "")) {
            ADD_FAILURE() << (D ? D->Compositor : "the compositor")
                          << " died during the test (a compositor crash, not the recorder's failure); its log: "
                          << (Session() / (std::string(D ? D->Compositor : "") + ".log")).string() << "\n"
                          << Tail(Session() / (std::string(D ? D->Compositor : "") + ".log"));
        }
        // So is a portal backend that died unless the test ended it.
        if (D && !GBackendEnded && !Alive(D->Backend))
            ADD_FAILURE() << D->Backend << " died during the test (the desktop's portal backend crashed, not the "
                                           "recorder's failure)";
        // What the portal's backend said, for a failure the desktop may have caused.
        if (HasFailure() && D)
            std::printf("%s %s; the end of its log:\n%s\n", D->Backend, Alive(D->Backend) ? "runs" : "is gone",
                        Tail(Session() / (std::string(D->Backend) + ".log")).c_str());
        std::string dir = P ? P->Dir.string() : "";
        P.reset();
        if (dir.empty()) return;
        if (HasFailure())
            std::printf("kept %s\n", dir.c_str());
        else
            fs::remove_all(dir);
    }
    static std::string Tail(const fs::path& p) {
        const std::string t = ReadText(p);
        return t.size() > 3000 ? t.substr(t.size() - 3000) : t;
    }

    void StartProgram() {
        P->Start({});
        XView::Found f = X.WaitShown(kMain, 15000);
        ASSERT_TRUE(f.Viewable) << "no main window; program said: " << P->Errors();
        EXPECT_EQ(f.W, 250);
        EXPECT_EQ(f.H, 120);
        Main = f.Id;
    }
    // The window where it is now (the desktop may have placed it anew).
    void Locate() {
        XView::Found f = X.Find(kMain);
        if (f.Viewable) L = f.X, T = f.Y;
    }
    // Start: the red button's face, lit under the pointer, clicked.
    void ClickStart() {
        Locate();
        XMove(Drive, L + 30, T + 100);
        Pause(200);
        XMove(Drive, L + 60, T + 64);
        Pause(400);
        XClick();
    }
    // Stop: the green face over the recording face while the pointer is near.
    void ClickStop() {
        Locate();
        XMove(Drive, L + 30, T + 100);
        Pause(200);
        XMove(Drive, L + 60, T + 64);
        XMove(Drive, L + 61, T + 65);
        Pause(400);
        XClick();
    }
    // The desktop's dialog, up within 15 s (the first one starts its backend's UI).
    bool DialogShown(int ms = 15000) {
        QImage s;
        if (Poll([&] { return Shows(s = Drive.Shot(), D->Dialog); }, ms)) return true;
        s.save(QString::fromStdString((P->Dir / "no-dialog.png").string()));
        return false;
    }
    // Its answer as a person gives it: the monitor, then Share. Returns the
    // time of the click on Share (the driver's answer comes once it clicked).
    // On a loaded machine the dialog may show before it takes clicks: while
    // it stays, the person clicks again (three tries).
    long long Allow() {
        long long t = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Drive.Do("choose"), "ok");
            Pause(400);
            EXPECT_EQ(Drive.Do("share"), "ok");
            t = NowMs();
            if (Poll([&] { return !Shows(Drive.Shot(), D->Dialog); }, 3000)) break;
        }
        return t;
    }
    // Waits for the recordings to count n; else keeps what the screen shows.
    bool RecordingsReach(size_t n, std::vector<fs::path>& files, int ms = 15000) {
        if (Poll([&] { return (files = P->Recordings()).size() == n; }, ms)) return true;
        Drive.Shot().save(QString::fromStdString((P->Dir / ("no-recording-" + std::to_string(n) + ".png")).string()));
        return false;
    }
    // The window back from the taskbar, as the person would bring it.
    void BringBack() {
        X.Activate(Main);
        EXPECT_TRUE(Poll([&] { return X.State(Main) == 1 && X.Find(kMain).Viewable; }, 5000))
            << "the window did not come back through _NET_ACTIVE_WINDOW";
        Pause(300);
    }
    // Waits until the file no longer grows: the recording has stopped.
    static bool Settles(const fs::path& f, int ms = 5000) {
        auto last = fs::file_size(f);
        return Poll(
            [&] {
                Pause(600);
                const auto now = fs::file_size(f);
                const bool same = now == last;
                last = now;
                return same;
            },
            ms);
    }
    // The one error box of the program: one of the texts (a text of several
    // lines, "\n" between them, as the box wraps it), then closed.
    void ExpectOneBoxSaying(std::initializer_list<QString> texts, int ms = 15000) {
        XView::Found box = X.WaitShown(kBox, ms);
        ASSERT_TRUE(box.Viewable) << "no error box; program said: " << P->Errors();
        Drive.Move(5, 5);  // the compositor's pointer off the box's text
        Pause(500);
        EXPECT_EQ(X.All(kBox).size(), 1u) << "more than one box";
        QImage s;
        EXPECT_TRUE(Poll(
            [&] {
                box = X.Find(kBox);
                s = Drive.Shot();
                for (const QString& t : texts) {
                    bool all = true;
                    for (const QString& line : t.split('\n'))
                        all = all && ShowsText(s, box.X, box.Y, box.W, box.H, line);
                    if (all) return true;
                }
                return false;
            },
            5000))
            << "the box does not say " << texts.begin()->toStdString();
        s.save(QString::fromStdString((P->Dir / "box.png").string()));
        X.AskToClose(box.Id);
        EXPECT_TRUE(Poll([&] { return !X.Find(kBox).Viewable; }, 5000));
    }
    void CloseProgram() {
        Window w = X.Find(kMain).Id ? X.Find(kMain).Id : Main;
        X.AskToClose(w);
        EXPECT_TRUE(Poll([&] { return P->Exited(); }, 8000)) << "the program did not end";
        EXPECT_EQ(P->Code, 0) << P->Errors();
    }

    const TDesktop* D = nullptr;
    XView X{XView::kManaged};
    TDriver Drive;
    std::unique_ptr<TBackdrop> Backdrop;
    Window Main = 0;
    int L = 0, T = 0;
    std::unique_ptr<Program> P;
};

}  // namespace

TEST_F(OnDesktop, APersonRecordsTheScreen) {
    StartProgram();
    Drive.Move(5, 5);
    ClickStart();
    ASSERT_TRUE(DialogShown()) << "no " << D->Name << " dialog after Start; program said: " << P->Errors();
    EXPECT_TRUE(P->Recordings().empty()) << "a file while the dialog is open";
    const long long shared = Allow();
    std::vector<fs::path> files;
    ASSERT_TRUE(RecordingsReach(1, files)) << "no recording after Share; program said: " << P->Errors();
    const long long appeared = NowMs();
    // Start minimises the window, as on X11.
    EXPECT_TRUE(Poll([&] { return X.State(Main) == 3; }, 3000)) << "the window was not minimised";

    // About three seconds with the pointer moving; a screenshot where it rests.
    const int p1x = W / 3, p1y = H / 3 + 7, p2x = W - 40, p2y = H - 60;
    for (int i = 0; i < 6; ++i) {
        Drive.Move(200 + i * 90, 150 + i * 50);
        Pause(120);
    }
    Drive.Move(p1x, p1y);
    Pause(700);
    const QImage shot1 = Drive.Shot();
    Drive.Move(p1x + 300, p1y + 200);
    Pause(200);
    const QImage away1 = Drive.Shot();
    Drive.Move(p2x, p2y);
    Pause(700);
    const QImage shot2 = Drive.Shot();
    Drive.Move(p2x - 400, p2y - 300);
    Pause(200);
    const QImage away2 = Drive.Shot();

    BringBack();
    ClickStop();
    const long long stopClick = NowMs();
    EXPECT_TRUE(Settles(files[0])) << "the recording did not stop";
    ASSERT_EQ((files = P->Recordings()).size(), 1u);
    const std::string name = files[0].filename().string();
    ASSERT_TRUE(std::regex_match(name, std::regex("[0-9]{17}\\.mpg"))) << name;
    const long long started = NameTime(name.substr(0, 17));
    EXPECT_GE(started, shared - 50) << "named before the click on Share";
    EXPECT_LE(started, appeared + 50);
    Decoded d;
    ASSERT_NO_FATAL_FAILURE(CheckStream(files[0], W, H, d));
    const double seconds = static_cast<double>(stopClick - started) / 1000.0;
    std::printf("%s: Share to the file %lld ms; %zu pictures (%zu ticks) in %.2f s, %zu bytes\n", D->Name,
                appeared - shared, d.Types.size(), d.Intra.size(), seconds,
                static_cast<size_t>(fs::file_size(files[0])));
    EXPECT_GE(d.Intra.size(), 6u);
    EXPECT_LE(d.Intra.size(), static_cast<size_t>(seconds * 4) + 1);

    struct Place {
        const char* Name;
        int X, Y;
        const QImage& With;
        const QImage& Without;
    };
    for (const Place& at : {Place{"middle", p1x, p1y, shot1, away1}, Place{"corner", p2x, p2y, shot2, away2}}) {
        SCOPED_TRACE(at.Name);
        ASSERT_EQ(at.With.width(), W);
        ASSERT_EQ(at.Without.width(), W);
        const PointerSeen seen = SeePointer(
            d, at.X, at.Y, [&](int x, int y) { return at.With.pixel(x, y); },
            [&](int x, int y) { return at.Without.pixel(x, y); });
        std::printf("%s: pointer at %s, best intra picture %zu: luma PSNR %.2f dB against the screenshot; "
                    "%.2f dB with the pointer, %.2f dB without\n",
                    D->Name, at.Name, seen.Index, seen.Whole, seen.With, seen.Without);
        EXPECT_GE(seen.Whole, 38.0);
        EXPECT_GE(seen.With, 20.0);
        EXPECT_GE(seen.With, seen.Without + 6.0);
    }

    // A second Start in the same run: no dialog, the same road.
    Drive.Move(5, 5);
    ClickStart();
    ASSERT_TRUE(RecordingsReach(2, files, 10000)) << "no second recording; program said: " << P->Errors();
    EXPECT_FALSE(Shows(Drive.Shot(), D->Dialog)) << "the second Start asked again";
    Drive.Move(400, 300);
    Pause(600);
    Drive.Move(700, 400);
    Pause(600);
    BringBack();
    ClickStop();
    files = P->Recordings();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(Settles(files[1]));
    Decoded second;
    ASSERT_NO_FATAL_FAILURE(CheckStream(files[1], W, H, second));
    EXPECT_GE(second.Intra.size(), 2u);
    EXPECT_FALSE(X.Find(kBox).Viewable) << "an error box";
    CloseProgram();
}

// Cancel in the desktop's dialog: one box, no file, and the recorder idle.
TEST_F(OnDesktop, CancelInTheDialogGivesOneBoxAndNoFile) {
    StartProgram();
    ClickStart();
    ASSERT_TRUE(DialogShown()) << "no " << D->Name << " dialog after Start; program said: " << P->Errors();
    EXPECT_EQ(Drive.Do("cancel"), "ok");
    ExpectOneBoxSaying({"The screen capture was not allowed."});
    Pause(500);
    EXPECT_TRUE(P->Recordings().empty());
    EXPECT_TRUE(fs::is_empty(P->Dir / "cwd"));
    CloseProgram();
}

// The sharing ended from outside while recording (the portal's backend gone:
// the compositor ends its screen cast): the file is complete, one box says why.
TEST_F(OnDesktop, SharingEndedFromOutsideGivesACompleteFile) {
    StartProgram();
    ClickStart();
    ASSERT_TRUE(DialogShown()) << "no " << D->Name << " dialog after Start; program said: " << P->Errors();
    Allow();
    std::vector<fs::path> files;
    ASSERT_TRUE(RecordingsReach(1, files)) << "no recording after Share; program said: " << P->Errors();
    Drive.Move(300, 200);
    Pause(800);
    Drive.Move(600, 300);
    Pause(800);
    GBackendEnded = true;
    ASSERT_EQ(kill(PidOf(D->Backend), SIGTERM), 0) << "no " << D->Backend << " to end";
    ExpectOneBoxSaying({"The desktop ended the screen cast.", "The desktop closed the screen-cast session."});
    EXPECT_TRUE(Settles(files[0])) << "still recording after the sharing ended";
    EXPECT_EQ(P->Recordings().size(), 1u);
    Decoded d;
    ASSERT_NO_FATAL_FAILURE(CheckStream(files[0], W, H, d));
    EXPECT_GE(d.Intra.size(), 3u);
    CloseProgram();
}

// KDE without the preload: KWin's virtual backend casts nothing, and the
// recorder says so once and leaves no file. The day it records here, KWin
// casts by itself and the session's preload can go.
TEST_F(OnDesktop, WithoutThePreloadKWinCastsNothing) {
    ASSERT_EQ(D, &kKde) << "a KDE session without the preload";
    ASSERT_TRUE(Env("MSV_PRELOAD").empty()) << "needs with-kde.sh without --preload";
    StartProgram();
    ClickStart();
    ASSERT_TRUE(DialogShown()) << "no KDE dialog after Start; program said: " << P->Errors();
    Allow();
    // The pointer stays still: on this backend KWin dies when it moves while a cast streams.
    XView::Found box = X.WaitShown(kBox, 20000);
    ASSERT_FALSE(!box.Viewable && !P->Recordings().empty())
        << "KWin's virtual backend cast pictures without the preload: kwin_cast_preload can go";
    ASSERT_TRUE(box.Viewable) << "no box; program said: " << P->Errors();
    ExpectOneBoxSaying({"Cannot capture the screen: the capture started, but no picture came\n"
                        "from xdg-desktop-portal-kde."});
    EXPECT_TRUE(P->Recordings().empty()) << "a file left after the failed start";
    EXPECT_TRUE(fs::is_empty(P->Dir / "cwd"));
    CloseProgram();
}
