// The real MevaScreenVideo.exe under Wine, used as a person would: the pointer
// and the keys through xdotool, what shows checked on screenshots against the
// skin's own pictures, the windows on the desktop listed by the probe, the
// recorded files checked with ffprobe, ffmpeg and mpeg2dec. Each test copies
// the .exe into a folder of its own and runs it there.
// GCC 12 warns falsely about "literal" + std::string temporaries (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/e2e_program.h"
#include "skin.h"
#include "wine_session.h"

namespace fs = std::filesystem;
using e2e::NameTime;  // the file name is the local start time, yyyymmddhhnnsszzz

namespace {

// The desktop's size: 1280x720, or MSV_WINE_SCREEN (WIDTHxHEIGHT) for the
// run of the screen beyond 4095 pixels.
int kScreenW = 1280, kScreenH = 720;
wine::Session* GSession = nullptr;

class Desktop : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* f : {MSV_EXE, MSV_PROBE})
            ASSERT_EQ(access(f, R_OK), 0)
                << f << " is missing: build the Windows preset first (cmake --preset mingw && cmake --build --preset mingw)";
        FSession = std::make_unique<wine::Session>();
        ASSERT_TRUE(FSession->Start(kScreenW, kScreenH)) << FSession->Why();
        GSession = FSession.get();
        fs::create_directories(MSV_SHOTS_DIR);
    }
    void TearDown() override {
        GSession = nullptr;
        FSession.reset();
    }

private:
    std::unique_ptr<wine::Session> FSession;
};

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Share of the pixels of pic (or of its part sx, sy, w x h) that the screen
// shows unchanged with the part's top-left corner at (x, y).
double Match(const wine::Image& shot, int x, int y, const TBitmap& pic, int sx = 0, int sy = 0, int w = -1,
             int h = -1) {
    if (w < 0) w = pic.Width();
    if (h < 0) h = pic.Height();
    if (shot.Width == 0 || x < 0 || y < 0 || x + w > shot.Width || y + h > shot.Height) return 0;
    int same = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) same += shot.Pixel(x + i, y + j) == pic.Pixel(sx + i, sy + j);
    return static_cast<double>(same) / (w * h);
}

// A picture of the main window and its place in the client area.
struct Face {
    const char* Name;
    int Left, Top;
};
const Face kMinimize{"Image5", 200, 7}, kClose{"Image6", 224, 2}, kStart{"Image2", 43, 44},
    kRecording{"Image3", 43, 44}, kStop{"Image4", 43, 44}, kLevel1{"Image7", 96, 59}, kLevel2{"Image8", 120, 59},
    kLevel5{"Image11", 192, 59}, kSelected1{"Image12", 96, 59}, kSelected3{"Image14", 144, 59},
    kSelected5{"Image16", 192, 59};

const TBitmap& Picture(const std::string& name) {
    static std::map<std::string, TBitmap> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, SkinPicture(name)).first;
    return it->second;
}

std::string Slurp(const fs::path& p) { return wine::ReadFile(p.string()); }

// One copy of the program in a folder of its own, running on the desktop.
class App {
public:
    explicit App(const std::string& folder) : FDir(fs::path(GSession->Dir()) / folder) {
        fs::create_directories(FDir);
        fs::copy_file(MSV_EXE, FDir / "MevaScreenVideo.exe", fs::copy_options::overwrite_existing);
    }
    ~App() {
        if (FPid > 0 && wine::Session::WaitExit(FPid, 0) < 0) wine::Session::Kill(FPid);
    }

    // Starts it and waits for the skinned window on the screen.
    void Launch() {
        FPid = GSession->Spawn((FDir / "MevaScreenVideo.exe").string(), {}, (FDir.parent_path() / "app.log").string());
        wine::Window w;
        ASSERT_TRUE(wine::WaitFor([&] { return GSession->FindWindow("MsvForm", "Meva Screen Video 1.0", &w); },
                                  30000, 300))
            << "the main window never showed";
        X = w.ClientLeft;
        Y = w.ClientTop;
        EXPECT_EQ(w.Right - w.Left, 250);
        EXPECT_EQ(w.Bottom - w.Top, 120);
        // Centred on the desktop.
        EXPECT_EQ(X, (kScreenW - 250) / 2);
        EXPECT_EQ(Y, (kScreenH - 120) / 2);
        // The background shows, title strip and all (labels lie lower).
        ASSERT_TRUE(wine::WaitFor([&] { return Match(GSession->Screenshot(), X, Y, Picture("Image1"), 0, 0, 250, 12) > 0.97; },
                                  10000, 200))
            << "the skin never showed";
    }

    void Point(int x, int y) const { GSession->MouseMove(X + x, Y + y); }
    // Level 1, the finest (quantiser scale 3), then the pointer on the start
    // face, which shows: the next click starts a recording.
    void ReadyAtLevel1() const {
        Point(105, 70);
        ASSERT_TRUE(WaitShows(kLevel1));
        GSession->Click();
        ASSERT_TRUE(WaitShows(kSelected1));
        Point(60, 64);
        ASSERT_TRUE(WaitShows(kStart));
    }
    void ClickAt(int x, int y) const {
        Point(x, y);
        Pause(150);
        GSession->Click();
    }

    // Face f showing (or, with shown false, the background in its place).
    bool Shows(const wine::Image& shot, const Face& f) const {
        return Match(shot, X + f.Left, Y + f.Top, Picture(f.Name)) > 0.97;
    }
    bool Hidden(const wine::Image& shot, const Face& f) const {
        const TBitmap& pic = Picture(f.Name);
        return Match(shot, X + f.Left, Y + f.Top, Picture("Image1"), f.Left, f.Top, pic.Width(), pic.Height()) > 0.97;
    }
    bool WaitShows(const Face& f, int limitMs = 5000) const {
        return wine::WaitFor([&] { return Shows(GSession->Screenshot(), f); }, limitMs, 150);
    }
    bool WaitHidden(const Face& f, int limitMs = 5000) const {
        return wine::WaitFor([&] { return Hidden(GSession->Screenshot(), f); }, limitMs, 150);
    }

    wine::Window Main() const {
        wine::Window w;
        GSession->FindWindow("MsvForm", "Meva Screen Video 1.0", &w);
        return w;
    }
    bool WaitIconic(bool iconic, int limitMs = 10000) const {
        return wine::WaitFor(
            [&] {
                wine::Window w;
                return GSession->FindWindow("MsvForm", "Meva Screen Video 1.0", &w) && w.Iconic == iconic;
            },
            limitMs, 300);
    }
    // Brings the minimised window back as a user does: a double click on
    // its icon on the desktop.
    void Restore() const {
        wine::Window w = Main();
        ASSERT_TRUE(w.Iconic);
        GSession->MouseMove((w.Left + w.Right) / 2, (w.Top + w.Bottom) / 2);
        Pause(150);
        GSession->DoubleClick();
        ASSERT_TRUE(WaitIconic(false)) << "a double click on the icon did not restore the window";
        wine::Window back = Main();
        ASSERT_TRUE(back.ClientLeft == X && back.ClientTop == Y)
            << "restored at " << back.ClientLeft << "," << back.ClientTop << ", not " << X << "," << Y
            << "; the icon was at " << w.Left << "," << w.Top << " " << w.Right << "," << w.Bottom;
    }

    // Stops a recording as a user does: the window brought back, then the
    // stop face, which shows over the recording face, clicked.
    void ClickStop() const {
        ASSERT_NO_FATAL_FAILURE(Restore());
        Point(100, 100);
        Pause(100);
        Point(60, 64);
        ASSERT_TRUE(WaitShows(kStop));
        GSession->Click();
    }

    // Ends it with the close face; its exit status.
    int CloseByFace() const {
        Point(100, 100);
        Pause(100);
        Point(234, 13);
        EXPECT_TRUE(WaitShows(kClose));
        GSession->Click();
        return wine::Session::WaitExit(FPid, 20000);
    }

    // Its exit status, -1 while it still runs after limitMs.
    int WaitExit(int limitMs) const { return wine::Session::WaitExit(FPid, limitMs); }

    std::vector<fs::path> Recordings() const {
        std::vector<fs::path> r;
        for (const auto& e : fs::directory_iterator(FDir))
            if (e.path().filename() != "MevaScreenVideo.exe") r.push_back(e.path());
        return r;
    }

    const fs::path& Dir() const { return FDir; }
    int X = 0, Y = 0;  // client origin on the screen

private:
    fs::path FDir;
    pid_t FPid = -1;
};

// The probe's scene (smooth areas, hard edges, a dark strip) in a window at
// (x, y) until <out>.quit exists, its process in scene; false when the
// window never showed.
bool ShowScene(const std::string& out, int x, int y, pid_t& scene) {
    scene = GSession->Spawn(MSV_PROBE, {"show", wine::WinPath(out), std::to_string(x), std::to_string(y)}, out + ".log");
    return wine::WaitFor([&] { return GSession->FindWindow("MsvForm", "MsvProbeScene"); }, 30000, 300);
}

// The tooltip showing for the pointer at (x, y): it must come within a few
// seconds, below the pointer.
wine::Window WaitTooltip(int x, int y) {
    wine::Window tip;
    std::vector<wine::Window> seen;
    bool found = wine::WaitFor(
        [&] {
            seen = GSession->Windows();
            for (const wine::Window& w : seen)
                if (w.Class == "tooltips_class32" && w.Top > y && w.Top < y + 50 && w.Left > x - 40 &&
                    w.Left < x + 40) {
                    tip = w;
                    return true;
                }
            return false;
        },
        5000, 300);
    std::string list;
    for (const wine::Window& w : seen)
        list += w.Class + "|" + w.Caption + "|" + std::to_string(w.Left) + "," + std::to_string(w.Top) + "\n";
    EXPECT_TRUE(found) << "no tooltip below " << x << "," << y << "; windows:\n" << list;
    return tip;
}

class WineApp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GSession) GTEST_SKIP() << "no desktop";
    }
};

// --- the recorded file --------------------------------------------------------

struct Stream {
    int Width = 0, Height = 0, Pictures = 0;  // as ffprobe decodes it
    int PictureCodes = 0;                     // picture start codes in the bytes
    int FirstQuantiser = 0;                   // quantiser_scale of the first slice
    std::size_t LastBytes = 0, PrevBytes = 0; // lengths of the last two pictures
    std::string FfmpegErrors, Mpeg2dec;
};

Stream Examine(const fs::path& file) {
    Stream s;
    std::string bytes = Slurp(file);
    std::size_t last = 0, prev = 0;
    for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        unsigned code = static_cast<unsigned char>(bytes[i + 3]);
        if (code == 0x00) {
            ++s.PictureCodes;
            prev = last;
            last = i;
        }
        if (code == 0x01 && s.FirstQuantiser == 0) s.FirstQuantiser = static_cast<unsigned char>(bytes[i + 4]) >> 3;
    }
    if (s.PictureCodes >= 2) {
        s.LastBytes = bytes.size() - last;
        s.PrevBytes = last - prev;
    }
    std::string q = "'" + file.string() + "'";
    wine::Result probe = wine::Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=width,height,nb_read_frames -of default=noprint_wrappers=1 " + q, 120);
    std::istringstream in(probe.Output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("width=", 0) == 0) s.Width = std::stoi(line.substr(6));
        if (line.rfind("height=", 0) == 0) s.Height = std::stoi(line.substr(7));
        if (line.rfind("nb_read_frames=", 0) == 0) s.Pictures = std::stoi(line.substr(15));
    }
    s.FfmpegErrors = wine::Run("ffmpeg -nostdin -v error -i " + q + " -f null -", 120).Output;
    s.Mpeg2dec = wine::Run("mpeg2dec -o null " + q + " 2>&1 >/dev/null", 120).Output;
    return s;
}

// mpeg2dec prints its banner, progress lines and the count, which lacks the
// two pictures that libmpeg2 holds back at a stream without an end code;
// anything else is a complaint.
void ExpectCleanMpeg2dec(const std::string& out, int pictures) {
    std::string text = out;
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::istringstream in(text);
    std::string line;
    bool counted = false;
    while (std::getline(in, line)) {
        line.erase(std::remove(line.begin(), line.end(), '\x1b'), line.end());
        if (line.empty() || line == "[K" || line.rfind("libmpeg2", 0) == 0) continue;
        if (std::regex_search(line, std::regex("^[0-9]+ frames in [0-9.]+ sec"))) continue;
        if (line.rfind(std::to_string(pictures - 2) + " frames decoded in ", 0) == 0) {
            counted = true;
            continue;
        }
        ADD_FAILURE() << "mpeg2dec: " << line;
    }
    EXPECT_TRUE(counted) << out;
}

// --- tests ----------------------------------------------------------------------

TEST_F(WineApp, FacesFollowThePointerTooltipsShowAndALevelIsChosen) {
    App app("hover");
    GSession->MouseMove(5, 5);
    app.Launch();
    wine::Image idle = GSession->Screenshot();
    EXPECT_TRUE(GSession->SavePng(std::string(MSV_SHOTS_DIR) + "/wine-idle.png"));
    // At rest: level 3 selected, every face hidden.
    EXPECT_TRUE(app.Shows(idle, kSelected3));
    for (const Face& f : {kMinimize, kClose, kStart, kLevel1, kLevel2, kLevel5}) EXPECT_TRUE(app.Hidden(idle, f)) << f.Name;

    // Each face shows under the pointer and goes when the pointer moves on
    // over the background.
    struct Step {
        int X, Y;
        Face Shown;
        Face Gone;
    };
    const Step steps[] = {
        {210, 13, kMinimize, kClose}, {234, 13, kClose, kMinimize}, {105, 70, kLevel1, kClose},
        {200, 70, kLevel5, kLevel1},  {60, 64, kStart, kLevel5},
    };
    for (const Step& s : steps) {
        app.Point(s.X, s.Y);
        EXPECT_TRUE(app.WaitShows(s.Shown)) << s.Shown.Name << " at " << s.X << "," << s.Y;
        EXPECT_TRUE(app.Hidden(GSession->Screenshot(), s.Gone)) << s.Gone.Name;
    }
    // The hints as tooltips just below the pointer, each as wide as its
    // text: four glyphs for the start face, three for level 5.
    wine::Window startTip = WaitTooltip(app.X + 60, app.Y + 64);
    EXPECT_TRUE(GSession->SavePng(std::string(MSV_SHOTS_DIR) + "/wine-hover-start.png"));
    app.Point(200, 70);
    ASSERT_TRUE(app.WaitShows(kLevel5));
    wine::Window levelTip = WaitTooltip(app.X + 200, app.Y + 70);
    EXPECT_GT(startTip.Right - startTip.Left, levelTip.Right - levelTip.Left + 6);
    EXPECT_LT(startTip.Right - startTip.Left, 2 * (levelTip.Right - levelTip.Left));

    // The level 1 face stays while the pointer is on its picture, even past
    // its range; from above, the level 2 range starts left of its picture.
    app.Point(105, 70);
    ASSERT_TRUE(app.WaitShows(kLevel1));
    app.Point(117, 70);
    Pause(400);
    wine::Image shot = GSession->Screenshot();
    EXPECT_TRUE(app.Shows(shot, kLevel1));
    EXPECT_TRUE(app.Hidden(shot, kLevel2));
    app.Point(117, 50);
    EXPECT_TRUE(app.WaitHidden(kLevel1));
    app.Point(117, 70);
    EXPECT_TRUE(app.WaitShows(kLevel2));

    // Choosing level 5: its selected face replaces level 3's, and the level
    // name above the dots changes.
    app.Point(200, 70);
    ASSERT_TRUE(app.WaitShows(kLevel5));
    GSession->Click();
    EXPECT_TRUE(app.WaitShows(kSelected5));
    shot = GSession->Screenshot();
    EXPECT_TRUE(app.Hidden(shot, kSelected3));
    int changed = 0;
    for (int y = 43; y < 55; ++y)
        for (int x = 130; x < 180; ++x) changed += shot.Pixel(app.X + x, app.Y + y) != idle.Pixel(app.X + x, app.Y + y);
    EXPECT_GT(changed, 20) << "the level name did not change";

    EXPECT_EQ(app.CloseByFace(), 0);
    EXPECT_TRUE(app.Recordings().empty());
}

TEST_F(WineApp, ARecordingOfTwoSecondsMakesOneFileNamedByItsStart) {
    // Something to record beside the window.
    std::string sceneOut = GSession->Dir() + "/scene";
    pid_t scene = -1;
    ASSERT_TRUE(ShowScene(sceneOut, 40, 40, scene));

    App app("录像 二");
    GSession->MouseMove(5, 5);
    app.Launch();
    ASSERT_NO_FATAL_FAILURE(app.ReadyAtLevel1());
    std::int64_t t0 = NowMs();
    GSession->Click();
    std::int64_t t1 = NowMs();
    ASSERT_TRUE(app.WaitIconic(true)) << "Start did not minimise the window";
    // The pointer over the scene's dark strip, where the drawn cursor shows.
    const int cx = 140, cy = 320;
    GSession->MouseMove(cx, cy);
    Pause(1200);
    wine::Image screen = GSession->Screenshot();
    EXPECT_TRUE(GSession->SavePng(std::string(MSV_SHOTS_DIR) + "/wine-recording.png"));
    Pause(800);

    ASSERT_NO_FATAL_FAILURE(app.ClickStop());
    std::int64_t t2 = NowMs();
    app.Point(100, 100);
    EXPECT_TRUE(app.WaitHidden(kStop));
    EXPECT_TRUE(app.Hidden(GSession->Screenshot(), kRecording));

    std::vector<fs::path> files = app.Recordings();
    ASSERT_EQ(files.size(), 1u);
    std::string name = files[0].filename().string();
    ASSERT_TRUE(std::regex_match(name, std::regex("[0-9]{17}\\.mpg"))) << name;
    std::int64_t started = NameTime(name);
    EXPECT_GE(started, t0 - 1000) << name;
    EXPECT_LE(started, t1 + 1000) << name;

    Stream s = Examine(files[0]);
    EXPECT_EQ(s.Width, kScreenW);
    EXPECT_EQ(s.Height, kScreenH);
    EXPECT_EQ(s.FirstQuantiser, 3);
    ASSERT_GT(s.Pictures, 0);
    EXPECT_EQ(s.Pictures % 7, 0) << s.Pictures;
    EXPECT_EQ(s.Pictures, s.PictureCodes);
    const int ticks = s.Pictures / 7;
    std::printf("recorded %d ticks in %.2f s\n", ticks, (t2 - t1) / 1000.0);
    EXPECT_GE(ticks, 4);
    EXPECT_LE(ticks, (t2 - t0) / 250 + 1);
    EXPECT_EQ(s.FfmpegErrors, "");
    ExpectCleanMpeg2dec(s.Mpeg2dec, s.Pictures);

    // The intra pictures against the screen as X showed it while recording.
    fs::path frames = fs::path(GSession->Dir()) / "frames";
    fs::create_directories(frames);
    wine::Result dec = wine::Run("ffmpeg -nostdin -v error -i '" + files[0].string() +
                                     "' -vf \"select=eq(pict_type\\,I)\" -vsync 0 '" + frames.string() + "/i%03d.ppm'",
                                 120);
    ASSERT_EQ(dec.Status, 0) << dec.Output;
    // The cursor is drawn in, its image's corner at the pointer, where the
    // screen itself shows only the dark strip.
    auto bright = [](const wine::Image& img, int x0, int y0, int w, int h) {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) n += ((img.Pixel(x, y) >> 8) & 0xFF) > 160;
        return n;
    };
    ASSERT_EQ(bright(screen, cx - 14, cy - 14, 40, 40), 0);
    double best = 0;
    int withCursor = 0;
    char bestName[16] = "";
    for (int i = 1; i <= ticks; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "%03d", i);
        wine::Image f = wine::ReadPpm(frames.string() + "/i" + n + ".ppm");
        ASSERT_EQ(f.Width, kScreenW) << n;
        // Only the pictures grabbed while the pointer stood on the strip.
        if (bright(f, cx, cy, 12, 16) <= 10) continue;
        ++withCursor;
        EXPECT_EQ(bright(f, cx - 14, cy - 14, 12, 12), 0) << "cursor drawn above or left of the pointer";
        double p = wine::Psnr(f, screen);
        if (p > best) {
            best = p;
            std::snprintf(bestName, sizeof bestName, "%s", n);
        }
    }
    std::printf("%d intra pictures with the cursor on the strip; best against the screen: PSNR %.2f dB\n",
                withCursor, best);
    EXPECT_GE(withCursor, 2);
    EXPECT_GT(best, 30.0);
    // For a look: the picture as recorded, beside the screen as X showed it.
    if (*bestName)
        wine::Run("convert '" + frames.string() + "/i" + bestName + ".ppm' '" + MSV_SHOTS_DIR + "/wine-recorded.png'",
                  60);

    EXPECT_EQ(app.CloseByFace(), 0);
    std::ofstream(sceneOut + ".quit").put('\n');
    if (wine::Session::WaitExit(scene, 10000) < 0) wine::Session::Kill(scene);
}

// A desktop wider than MPEG-1 codes (MSV_WINE_SCREEN=5120x1440): the
// recording is 4095x1152, the screen shrunk as ImageMagick's area mean of a
// screenshot has it.
TEST_F(WineApp, AScreenWiderThan4095IsRecordedScaledToFit) {
    if (kScreenW <= 4095) GTEST_SKIP() << "run with MSV_WINE_SCREEN=5120x1440";
    const int pw = 4095, ph = static_cast<int>((2LL * kScreenH * 4095 + kScreenW) / (2LL * kScreenW));
    std::string sceneOut = GSession->Dir() + "/wide-scene";
    pid_t scene = -1;
    ASSERT_TRUE(ShowScene(sceneOut, 3600, 300, scene));

    App app("wide");
    GSession->MouseMove(5, 5);
    app.Launch();
    ASSERT_NO_FATAL_FAILURE(app.ReadyAtLevel1());
    GSession->Click();
    ASSERT_TRUE(app.WaitIconic(true)) << "Start did not minimise the window";
    GSession->MouseMove(kScreenW - 900, 700);
    Pause(1200);
    const std::string shot = GSession->Dir() + "/wide-shot.png";
    ASSERT_TRUE(GSession->SavePng(shot));
    Pause(800);
    ASSERT_NO_FATAL_FAILURE(app.ClickStop());
    app.Point(100, 100);
    EXPECT_TRUE(app.WaitHidden(kStop));

    std::vector<fs::path> files = app.Recordings();
    ASSERT_EQ(files.size(), 1u);
    Stream s = Examine(files[0]);
    EXPECT_EQ(s.Width, pw);
    EXPECT_EQ(s.Height, ph);
    ASSERT_GT(s.Pictures, 0);
    EXPECT_EQ(s.Pictures % 7, 0) << s.Pictures;
    EXPECT_EQ(s.FfmpegErrors, "");
    ExpectCleanMpeg2dec(s.Mpeg2dec, s.Pictures);

    // ImageMagick's area mean of the screenshot, and its other two scalings for the figures.
    const fs::path dir = GSession->Dir();
    wine::Image reference[3];
    const char* how[3] = {"-scale", "-filter Box -resize", "-resize"};
    for (int i = 0; i < 3; ++i) {
        const std::string out = (dir / ("wide-ref" + std::to_string(i) + ".ppm")).string();
        wine::Result r = wine::Run("convert '" + shot + "' " + how[i] + " '" + std::to_string(pw) + "x" +
                                       std::to_string(ph) + "!' -depth 8 '" + out + "'",
                                   120);
        ASSERT_EQ(r.Status, 0) << r.Output;
        reference[i] = wine::ReadPpm(out);
        ASSERT_EQ(reference[i].Width, pw);
    }
    fs::path frames = dir / "wide-frames";
    fs::create_directories(frames);
    wine::Result dec = wine::Run("ffmpeg -nostdin -v error -i '" + files[0].string() +
                                     "' -vf \"select=eq(pict_type\\,I)\" -vsync 0 '" + frames.string() + "/i%03d.ppm'",
                                 120);
    ASSERT_EQ(dec.Status, 0) << dec.Output;
    // Luma PSNR, as the other desktops' runs give it.
    auto luma = [](const wine::Image& a, const wine::Image& b) {
        return e2e::LumaPsnr(a.Rgb, a.Width, [&](int x, int y) { return b.Pixel(x, y); }, 0, 0, a.Width, a.Height);
    };
    double best[3] = {0, 0, 0}, rgb = 0;
    for (int i = 1; i <= s.Pictures / 7; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "%03d", i);
        wine::Image f = wine::ReadPpm(frames.string() + "/i" + n + ".ppm");
        ASSERT_EQ(f.Width, pw) << n;
        for (int k = 0; k < 3; ++k) best[k] = std::max(best[k], luma(f, reference[k]));
        rgb = std::max(rgb, wine::Psnr(f, reference[0]));
    }
    std::printf("%dx%d recorded at %dx%d, %d intra pictures; best against ImageMagick's scalings of a screenshot "
                "(luma PSNR): -scale %.2f dB, -filter Box -resize %.2f dB, -resize %.2f dB; RGB against -scale "
                "%.2f dB\n",
                kScreenW, kScreenH, pw, ph, s.Pictures / 7, best[0], best[1], best[2], rgb);
    EXPECT_GT(best[0], 35.0);

    EXPECT_EQ(app.CloseByFace(), 0);
    std::ofstream(sceneOut + ".quit").put('\n');
    if (wine::Session::WaitExit(scene, 10000) < 0) wine::Session::Kill(scene);
}

TEST_F(WineApp, AltF8BringsItsBoxAndTheWindowBackAboutAndCustomiseShowTheirs) {
    App app("boxes");
    GSession->MouseMove(5, 5);
    app.Launch();

    // Minimised with its face, then Alt+F8: the "ALTF8" box, and once it is
    // closed the window is back.
    app.Point(210, 13);
    ASSERT_TRUE(app.WaitShows(kMinimize));
    GSession->Click();
    ASSERT_TRUE(app.WaitIconic(true));
    GSession->Key("alt+F8");
    wine::Window box;
    ASSERT_TRUE(wine::WaitFor([&] { return GSession->FindWindow("#32770", "MevaScreenVideo1.0", &box); }, 10000, 300))
        << "no box after Alt+F8";
    EXPECT_TRUE(box.HasChildText("ALTF8"));
    EXPECT_TRUE(GSession->SavePng(std::string(MSV_SHOTS_DIR) + "/wine-altf8.png"));
    GSession->Key("Return");
    EXPECT_TRUE(wine::WaitFor([&] { return !GSession->FindWindow("#32770", "MevaScreenVideo1.0"); }, 10000, 300));
    EXPECT_TRUE(app.WaitIconic(false)) << "the window stayed minimised after Alt+F8";
    EXPECT_TRUE(wine::WaitFor([&] { return Match(GSession->Screenshot(), app.X, app.Y, Picture("Image1"), 0, 0, 250, 12) > 0.97; },
                              5000, 200));

    // The About box from the title, twice, the same each time; the main
    // window takes no input while it is open.
    wine::Image first;
    for (int round = 0; round < 2; ++round) {
        app.ClickAt(100, 22);
        wine::Window about;
        ASSERT_TRUE(wine::WaitFor([&] { return GSession->FindWindow("MsvForm", "关于", &about); }, 10000, 300))
            << "no About box, round " << round;
        EXPECT_FALSE(app.Main().Enabled);
        // Its client area is 249 x 76, centred on the desktop, the picture at (1, 1).
        EXPECT_EQ(about.ClientLeft, (kScreenW - 249) / 2);
        EXPECT_EQ(about.ClientTop, (kScreenH - 76) / 2);
        ASSERT_TRUE(wine::WaitFor(
            [&] { return Match(GSession->Screenshot(), about.ClientLeft + 1, about.ClientTop + 1, Picture("About")) > 0.97; },
            5000, 200));
        wine::Image shot = GSession->Screenshot();
        if (round == 0) {
            first = shot;
            EXPECT_TRUE(GSession->SavePng(std::string(MSV_SHOTS_DIR) + "/wine-about.png"));
            // The contact line hands its link to the shell; nothing shows, the box stays.
            GSession->MouseMove(about.ClientLeft + 120, about.ClientTop + 33);
            Pause(150);
            GSession->Click();
            Pause(1500);
            std::vector<wine::Window> now = GSession->Windows();
            bool aboutStill = false;
            for (const wine::Window& w : now) {
                EXPECT_NE(w.Class, "#32770") << "a box showed: " << w.Caption;
                aboutStill |= w.Caption == "关于";
            }
            EXPECT_TRUE(aboutStill);
        } else {
            int differ = 0;
            for (int y = about.Top; y < about.Bottom; ++y)
                for (int x = about.Left; x < about.Right; ++x) differ += shot.Pixel(x, y) != first.Pixel(x, y);
            EXPECT_LT(differ, 40) << "the About box looks different the second time";
        }
        // Closed with the close button on its caption bar.
        GSession->MouseMove(about.Right - 12, (about.Top + about.ClientTop) / 2);
        Pause(150);
        GSession->Click();
        ASSERT_TRUE(wine::WaitFor([&] { return !GSession->FindWindow("MsvForm", "关于"); }, 10000, 300));
        EXPECT_TRUE(app.Main().Enabled);
    }

    // "定制": the information box with its text, first line empty.
    app.ClickAt(30, 110);
    wine::Window info;
    ASSERT_TRUE(wine::WaitFor(
        [&] {
            for (const wine::Window& w : GSession->Windows())
                if (w.Class == "#32770" && w.HasChildText("\\r您想拥有更多个性化设计！请联系QQ:5802714693")) {
                    info = w;
                    return true;
                }
            return false;
        },
        10000, 300))
        << "no customise box";
    EXPECT_NE(info.Caption, "MevaScreenVideo1.0");
    GSession->Key("Return");
    EXPECT_TRUE(wine::WaitFor([&] { return !GSession->FindWindow("#32770", info.Caption); }, 10000, 300));

    EXPECT_EQ(app.CloseByFace(), 0);
    EXPECT_TRUE(app.Recordings().empty());
}

TEST_F(WineApp, RecordingGoesOnUnderTheAboutBoxAndClosingLeavesACompleteFile) {
    App app("close");
    GSession->MouseMove(5, 5);
    app.Launch();
    app.Point(60, 64);
    ASSERT_TRUE(app.WaitShows(kStart));
    GSession->Click();
    ASSERT_TRUE(app.WaitIconic(true));
    Pause(1000);
    app.Restore();
    // The About box's modal loop goes on recording.
    app.ClickAt(100, 22);
    wine::Window about;
    ASSERT_TRUE(wine::WaitFor([&] { return GSession->FindWindow("MsvForm", "关于", &about); }, 10000, 300));
    std::vector<fs::path> growing = app.Recordings();
    ASSERT_EQ(growing.size(), 1u);
    std::uintmax_t before = fs::file_size(growing[0]);
    EXPECT_TRUE(wine::WaitFor([&] { return fs::file_size(growing[0]) > before + 8192; }, 5000, 200))
        << "the recording stopped while the About box was open";
    GSession->MouseMove(about.Right - 12, (about.Top + about.ClientTop) / 2);
    Pause(150);
    GSession->Click();
    ASSERT_TRUE(wine::WaitFor([&] { return !GSession->FindWindow("MsvForm", "关于"); }, 10000, 300));
    EXPECT_EQ(app.CloseByFace(), 0);

    std::vector<fs::path> files = app.Recordings();
    ASSERT_EQ(files.size(), 1u);
    Stream s = Examine(files[0]);
    ASSERT_GT(s.Pictures, 0);
    EXPECT_EQ(s.Pictures % 7, 0) << s.Pictures;
    // Every picture in the bytes is there whole: the pending bytes were
    // written. The last two are repeats of one grab, alike to the byte count.
    EXPECT_EQ(s.Pictures, s.PictureCodes);
    EXPECT_EQ(s.LastBytes, s.PrevBytes);
    EXPECT_EQ(s.FirstQuantiser, 15);
    EXPECT_EQ(s.FfmpegErrors, "");
    ExpectCleanMpeg2dec(s.Mpeg2dec, s.Pictures);
}

// A click that closes the Alt+F8 box stays in the box: nothing of the main
// window beneath its button takes it, neither the level face that lies there
// nor any other. The box comes up with the pointer away from the window, with
// the pointer resting on the level 2 face (shown by it), and over the
// minimised window, which comes back under the box once it is closed.
TEST_F(WineApp, AClickThatClosesTheAltF8BoxStaysInTheBox) {
    enum class From { Away, OnLevel2, Minimised, OtherActive, ButtonHeld };
    const char* const names[] = {"pointer away", "pointer on level 2", "minimised", "another program active",
                                 "button held on level 2"};
    for (From from : {From::ButtonHeld, From::OtherActive, From::Away, From::OnLevel2, From::Minimised}) {
        SCOPED_TRACE(names[static_cast<int>(from)]);
        App app("boxclick" + std::to_string(static_cast<int>(from)));
        GSession->MouseMove(5, 5);
        app.Launch();
        wine::Image before = GSession->Screenshot();
        std::string sceneOut = GSession->Dir() + "/boxscene";
        pid_t scene = -1;
        if (from == From::OtherActive) {
            ASSERT_TRUE(ShowScene(sceneOut, 40, 40, scene));
            GSession->MouseMove(200, 200);
            Pause(150);
            GSession->Click();
            Pause(300);
        }
        if (from == From::OnLevel2 || from == From::OtherActive || from == From::ButtonHeld) {
            app.Point(128, 90);
            app.Point(128, 75);
            ASSERT_TRUE(app.WaitShows(kLevel2));
            // Alt+F8 while the button is down on the face, let go under the box.
            if (from == From::ButtonHeld) GSession->Sh("xdotool mousedown 1", 10);
        } else if (from == From::Minimised) {
            app.Point(210, 13);
            ASSERT_TRUE(app.WaitShows(kMinimize));
            GSession->Click();
            ASSERT_TRUE(app.WaitIconic(true));
        }
        GSession->Key("alt+F8");
        wine::Window box;
        ASSERT_TRUE(wine::WaitFor([&] { return GSession->FindWindow("#32770", "MevaScreenVideo1.0", &box); }, 10000, 300))
            << "no box after Alt+F8";
        if (from == From::ButtonHeld) {
            Pause(300);
            GSession->Sh("xdotool mouseup 1", 10);
        }
        wine::Window::Rect ok;
        ASSERT_TRUE(box.ChildRect("OK", &ok)) << "no OK button in the box";
        const int ox = (ok.Left + ok.Right) / 2, oy = (ok.Top + ok.Bottom) / 2;
        // The button lies over the main window's place, where a face could take a click.
        const int cx = ox - app.X, cy = oy - app.Y;
        ASSERT_TRUE(cx >= 0 && cx < 250 && cy >= 0 && cy < 120)
            << "the OK button lies off the main window at " << cx << "," << cy;
        GSession->MouseMove(ox, oy);
        Pause(300);
        int clicks = 0;
        while (clicks < 3 && GSession->FindWindow("#32770", "MevaScreenVideo1.0")) {
            GSession->Click();
            ++clicks;
            wine::WaitFor([&] { return !GSession->FindWindow("#32770", "MevaScreenVideo1.0"); }, 3000, 300);
        }
        ASSERT_FALSE(GSession->FindWindow("#32770", "MevaScreenVideo1.0")) << "three clicks did not close the box";
        std::printf("OK button at %d,%d of the main window; the box closed after %d click(s)\n", cx, cy, clicks);
        EXPECT_EQ(clicks, 1) << "the first click on OK did not close the box";
        ASSERT_TRUE(app.WaitIconic(false));
        Pause(1000);
        // Level 3 is still the chosen one, with its name; no recording began and
        // the window is neither minimised nor closed.
        wine::Image after = GSession->Screenshot();
        EXPECT_TRUE(app.Shows(after, kSelected3));
        for (const Face& f : {kSelected1, kSelected5}) EXPECT_TRUE(app.Hidden(after, f)) << f.Name;
        EXPECT_FALSE(app.Shows(after, {"Image13", 120, 59})) << "level 2 was chosen";
        EXPECT_FALSE(app.Shows(after, {"Image15", 168, 59})) << "level 4 was chosen";
        int changed = 0;
        for (int y = 43; y < 55; ++y)
            for (int x = 130; x < 180; ++x)
                changed += after.Pixel(app.X + x, app.Y + y) != before.Pixel(app.X + x, app.Y + y);
        EXPECT_EQ(changed, 0) << "the level name changed";
        EXPECT_TRUE(app.Recordings().empty());
        EXPECT_EQ(app.WaitExit(0), -1) << "the program ended";
        EXPECT_EQ(app.CloseByFace(), 0);
        if (scene > 0) {
            std::ofstream(sceneOut + ".quit").put('\n');
            if (wine::Session::WaitExit(scene, 10000) < 0) wine::Session::Kill(scene);
        }
    }
}

// The end of the session (a logoff or a shutdown, which wineboot announces to
// every program) during a recording: the recording is stopped before the
// program goes, and the file is whole. In a prefix of its own, as the end
// reaches every program of the prefix.
TEST_F(WineApp, TheEndOfTheSessionCompletesTheRecording) {
    const std::string prefix = GSession->Dir() + "/own-prefix";
    wine::Result made = wine::Run("bash '" MSV_PREFIX_SH "' create '" + prefix + "' '" MSV_WINE "' '" MSV_WINESERVER "'",
                                  300);
    ASSERT_EQ(made.Status, 0) << made.Output;
    {
        wine::Session own;
        ASSERT_TRUE(own.Start(kScreenW, kScreenH, prefix)) << own.Why();
        struct Back {
            wine::Session* Shared = GSession;
            ~Back() { GSession = Shared; }
        } back;
        GSession = &own;
        App app("end");
        GSession->MouseMove(5, 5);
        app.Launch();
        app.Point(60, 64);
        ASSERT_TRUE(app.WaitShows(kStart));
        const std::int64_t t0 = NowMs();
        GSession->Click();
        ASSERT_TRUE(app.WaitIconic(true)) << "Start did not minimise the window";
        GSession->MouseMove(kScreenW / 2, kScreenH / 2);
        while (NowMs() < t0 + 3000) Pause(50);
        std::vector<fs::path> files = app.Recordings();
        ASSERT_EQ(files.size(), 1u);
        wine::Result end = GSession->Sh(std::string(MSV_WINE) + " wineboot --end-session", 60);
        const std::int64_t t1 = NowMs();
        EXPECT_EQ(end.Status, 0) << end.Output;
        // The program may be ended right after the end of the session is
        // announced, or stay until the system ends it: either way the file no
        // longer grows.
        const int status = app.WaitExit(10000);
        const std::uintmax_t size = fs::file_size(files[0]);
        Pause(1000);
        EXPECT_EQ(fs::file_size(files[0]), size) << "the recording goes on after the end of the session";
        Stream s = Examine(files[0]);
        std::printf("end of the session %.2f s after the click: program %s; the file kept %ju bytes, %d pictures "
                    "(%d begun)\n",
                    (t1 - t0) / 1000.0, status < 0 ? "still running" : ("ended, status " + std::to_string(status)).c_str(),
                    static_cast<std::uintmax_t>(size), s.Pictures, s.PictureCodes);
        ASSERT_GT(s.Pictures, 0);
        EXPECT_EQ(s.Pictures % 7, 0) << s.Pictures;
        EXPECT_GE(s.Pictures / 7, 8);
        EXPECT_EQ(s.Pictures, s.PictureCodes);
        EXPECT_EQ(s.LastBytes, s.PrevBytes) << "the last tick is cut short";
        EXPECT_EQ(s.FfmpegErrors, "");
        ExpectCleanMpeg2dec(s.Mpeg2dec, s.Pictures);
    }
    wine::Run("rm -rf '" + prefix + "'", 120);
}

}  // namespace


int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* size = std::getenv("MSV_WINE_SCREEN")) std::sscanf(size, "%dx%d", &kScreenW, &kScreenH);
    ::testing::AddGlobalTestEnvironment(new Desktop);
    return RUN_ALL_TESTS();
}
