// The real recorder under Xvfb (run by with-xvfb.sh), used as a person would:
// a copy of the program in a temporary folder, a known picture on the root
// window, xdotool for the pointer and the keys, and every step checked on a
// screenshot taken with `import -window root`. The recordings it leaves are
// checked with ffprobe, ffmpeg and mpeg2dec.
//
// Expected window pictures are built here from the skin's pictures and the
// label texts, drawn with the same text renderer the program uses, and
// compared pixel for pixel with the screen.
#include <gtest/gtest.h>

#include <QImage>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../common/child_report.h"
#include "../common/qt_text.h"
#include "contact.h"
#include "skin.h"
#include "x_desktop.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// ---------------------------------------------------------------------------
// Pictures

struct Shot {
    int W = 0, H = 0;
    std::vector<std::uint8_t> Rgb;
    std::uint32_t At(int x, int y) const {
        const std::uint8_t* p = &Rgb[(static_cast<size_t>(y) * W + x) * 3];
        return static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

// The whole screen as `import` sees it (no pointer: X leaves it out).
Shot Screenshot() {
    Shot s;
    Run r = Capture("import -window root -depth 8 ppm:-");
    int maxval = 0, used = 0;
    if (r.Code != 0 || std::sscanf(r.Out.c_str(), "P6 %d %d %d%n", &s.W, &s.H, &maxval, &used) != 3 ||
        maxval != 255)
        return Shot{};
    const size_t bytes = static_cast<size_t>(s.W) * s.H * 3;
    if (r.Out.size() < static_cast<size_t>(used) + 1 + bytes) return Shot{};
    s.Rgb.assign(r.Out.begin() + used + 1, r.Out.begin() + used + 1 + static_cast<std::ptrdiff_t>(bytes));
    return s;
}

void SavePng(const Shot& s, int left, int top, int w, int h, const fs::path& file) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, 0xFF000000u | s.At(left + x, top + y));
    fs::create_directories(file.parent_path());
    img.save(QString::fromStdString(file.string()), "PNG");
}

// Points a tooltip may cover: below and right of the pointer.
constexpr int kAway = 1 << 20;  // a pointer position that masks nothing
struct Mask {
    int PX = kAway, PY = kAway;
    bool Covers(int x, int y) const { return x >= PX && y >= PY + 10; }
};

// Pixels of the screen at (left, top) that differ from want, outside mask.
int Differs(const Shot& s, int left, int top, const TBitmap& want, Mask m = {}) {
    if (s.W == 0) return -1;
    int bad = 0;
    for (int y = 0; y < want.Height(); ++y)
        for (int x = 0; x < want.Width(); ++x) {
            const int sx = left + x, sy = top + y;
            if (sx < 0 || sy < 0 || sx >= s.W || sy >= s.H) {
                ++bad;
                continue;
            }
            if (m.Covers(sx, sy)) continue;
            bad += s.At(sx, sy) != want.Pixel(x, y);
        }
    return bad;
}

void Paste(TBitmap& dst, int left, int top, const TBitmap& src) {
    for (int y = 0; y < src.Height(); ++y)
        for (int x = 0; x < src.Width(); ++x)
            if (left + x < dst.Width() && top + y < dst.Height()) dst.SetPixel(left + x, top + y, src.Pixel(x, y));
}

// The picture on the root window: soft gradients, flat panels and fine
// lines, roughly what a desktop shows, and different in every place.
TBitmap Desktop(int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf32bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned r = 40 + 160 * x / w, g = 60 + 120 * y / h, bl = 150 - 100 * (x + y) / (w + h);
            b.SetPixel(x, y, r << 16 | g << 8 | bl);
        }
    struct Panel {
        int X, Y, W, H;
        std::uint32_t Colour;
    };
    const Panel panels[] = {{w / 16, h / 12, w / 3, h / 3, 0xF4F4F0},
                            {w / 2, h / 10, w / 3, h / 4, 0x203048},
                            {w / 10, h * 3 / 5, w / 4, h / 4, 0xE8D8B0},
                            {w * 3 / 5, h * 11 / 20, w / 3, h / 3, 0xFFFFFF}};
    for (const Panel& p : panels) {
        for (int y = p.Y; y < p.Y + p.H; ++y)
            for (int x = p.X; x < p.X + p.W; ++x) {
                std::uint32_t c = p.Colour;
                // Lines of "text": dark strokes of varying length.
                const int row = (y - p.Y) % 14, line = (y - p.Y) / 14;
                if (row >= 6 && row <= 7 && (x - p.X) > 8 && (x - p.X) < p.W - 8 - (line * 37) % (p.W / 2))
                    c = (p.Colour & 0x808080) ? 0x303030 : 0xE0E0E0;
                b.SetPixel(x, y, c);
            }
    }
    return b;
}

// ---------------------------------------------------------------------------
// The expected looks of the two windows

void Label(TBitmap& pic, int left, int top, int w, int h, const std::string& caption, vcl::TFontSpec font,
           vcl::TAlignment align) {
    B().DrawText(pic, {left, top, left + w, top + h}, caption, font, align);
}

const char* const kLevelNames[5] = {"超高清", "高清", "清晰", "低清", "超低清"};

// Main window: which faces show (Image2 .. Image11 by number) and the chosen level.
TBitmap MainWindow(std::set<int> faces, int level) {
    TBitmap pic = SkinPicture("Image1");
    pic.SetPixelFormat(TPixelFormat::pf32bit);
    struct Place {
        int N, X, Y;
    };
    const Place places[] = {{2, 43, 44},  {3, 43, 44},  {4, 43, 44},  {5, 200, 7},   {6, 224, 2},
                            {7, 96, 59},  {8, 120, 59}, {9, 144, 59}, {10, 168, 59}, {11, 192, 59}};
    for (const Place& p : places)
        if (faces.count(p.N)) Paste(pic, p.X, p.Y, SkinPicture("Image" + std::to_string(p.N)));
    const vcl::TFontSpec song{"宋体", 12, false, false, 0xFFFFFF, 134};
    Label(pic, 130, 43, 50, 12, kLevelNames[level - 1], song, vcl::TAlignment::taCenter);
    Paste(pic, 96 + 24 * (level - 1), 59, SkinPicture("Image" + std::to_string(11 + level)));
    vcl::TFontSpec lime = song;
    lime.Color = 0x00FF00;
    Label(pic, 7, 102, 48, 16, "定制", lime, vcl::TAlignment::taCenter);
    return pic;
}

TBitmap AboutBox() {
    TBitmap pic(249, 76, TPixelFormat::pf32bit);
    for (int y = 0; y < 76; ++y)
        for (int x = 0; x < 249; ++x) pic.SetPixel(x, y, 0xB4B4B4);  // the active-border grey of the panel
    TBitmap art = SkinPicture("About");
    Paste(pic, 1, 1, art);
    const vcl::TFontSpec small{"MS Sans Serif", 11, false, false, 0, 0};
    vcl::TFontSpec bold{"MS Sans Serif", 13, true, false, 0, 0}, underline = small;
    underline.Underline = true;
    const auto left = vcl::TAlignment::taLeftJustify;
    Label(pic, 89, 8, 160, 19, "Meva Screen Video 1.0", bold, left);
    Label(pic, 89, 56, 156, 13, "Meva Software Corporation", small, left);
    Label(pic, 89, 27, 97, 13, "QQ:5802714693", underline, left);
    Label(pic, 89, 42, 127, 13, std::string("Email:") + kSupportEmail, small, left);
    return pic;
}

// Whether the screen shows text in Qt's label font and colour in the rectangle.
bool ShowsLabelText(const Shot& s, int left, int top, int w, int h, const QString& text) {
    B();  // Qt's application object, for its fonts and palette
    return ShowsText(QImage(s.Rgb.data(), s.W, s.H, s.W * 3, QImage::Format_RGB888), left, top, w, h, text);
}

// ---------------------------------------------------------------------------
// The session: one X screen, one program

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(X.Dpy, nullptr) << "run under with-xvfb.sh";
        const char* size = std::getenv("XVFB_SIZE");
        ASSERT_NE(size, nullptr);
        ASSERT_EQ(std::sscanf(size, "%dx%d", &W, &H), 2);
        Tag = std::to_string(W) + "x" + std::to_string(H);
        char pattern[] = "/tmp/msv-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        P = std::make_unique<Program>(pattern, MSV_PROGRAM);
        Screen = Desktop(W, H);
        X.SetRootPicture(Screen);
        ASSERT_TRUE(Poll([&] { return Differs(Screenshot(), 0, 0, Screen) == 0; }, 5000)) << "root picture";
        Sh("xdotool mousemove 5 5");
    }
    void TearDown() override {
        std::string dir = P->Dir.string();
        P.reset();
        if (HasFailure())
            std::printf("kept %s\n", dir.c_str());
        else
            fs::remove_all(dir);
    }

    // Pointer to a client point of the main window; false if xdotool failed.
    void MoveTo(int x, int y) { Sh("xdotool mousemove " + std::to_string(L + x) + " " + std::to_string(T + y)); }
    void Click() { Sh("xdotool click 1"); }
    // Right after the window came back (Alt+F8) Qt folds the queued moves
    // into the last one, and drops that one when it ends on the pixel where
    // Qt last saw the pointer (here the start click: the pointer's trip over
    // the root window is unknown to it). A hand goes on moving the pointer a
    // little until the face lights up; so does this, for at most 5 s.
    ::testing::AssertionResult HoverUntil(const std::set<int>& faces, int level, int x, int y) {
        const TBitmap want = MainWindow(faces, level);
        for (int i = 0; i < 25; ++i) {
            MoveTo(x + i % 2, y + i % 2);
            if (Poll([&] { return Differs(Screenshot(), L, T, want, {L + x, T + y}) == 0; }, 200))
                return ::testing::AssertionSuccess();
        }
        return Shows(faces, level, x, y);
    }

    // Waits until the main window shows that look; a tooltip near the pointer is allowed.
    ::testing::AssertionResult Shows(const std::set<int>& faces, int level, int px, int py, Shot* keep = nullptr) {
        const TBitmap want = MainWindow(faces, level);
        int bad = -1;
        Shot s;
        if (Poll([&] { return (bad = Differs(s = Screenshot(), L, T, want, {L + px, T + py})) == 0; }, 5000)) {
            if (keep) *keep = s;
            return ::testing::AssertionSuccess();
        }
        SavePng(s, 0, 0, s.W, s.H, P->Dir / "failed.png");
        Shot w{want.Width(), want.Height(), {}};
        for (int y = 0; y < want.Height(); ++y)
            for (int x = 0; x < want.Width(); ++x) {
                const std::uint32_t c = want.Pixel(x, y);
                w.Rgb.insert(w.Rgb.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
            }
        SavePng(w, 0, 0, w.W, w.H, P->Dir / "expected.png");
        std::string list;
        for (int f : faces) list += " Image" + std::to_string(f);
        return ::testing::AssertionFailure() << bad << " pixels differ from the window with" << list << " and level "
                                             << level << " (screen in " << (P->Dir / "failed.png").string() << ")";
    }

    void StartProgram() {
        P->Start();
        XView::Found f = X.WaitShown("Meva Screen Video 1.0");
        ASSERT_TRUE(f.Viewable) << "no main window; program said: " << P->Errors();
        Main = f.Id;
        // Centred on the screen, client area 250 x 120, no frame.
        EXPECT_EQ(f.W, 250);
        EXPECT_EQ(f.H, 120);
        EXPECT_EQ(f.X, (W - 250) / 2);
        EXPECT_EQ(f.Y, (H - 120) / 2);
        L = f.X;
        T = f.Y;
    }

    // Starts a recording with the start face; returns the time of the click.
    long long StartRecording(int level) {
        MoveTo(30, 100);  // over the background, away from the faces
        MoveTo(60, 64);
        EXPECT_TRUE(Shows({2}, level, 60, 64)) << "start face";
        const long long t = NowMs();
        Click();
        // Minimised: with no window manager the window leaves the screen.
        EXPECT_TRUE(Poll([&] { return !X.Find("Meva Screen Video 1.0").Viewable; }, 5000));
        return t;
    }

    // Alt+F8 while the window is away: the "ALTF8" box, then the window back.
    // lock: "" or the lock key that is on while Alt+F8 is pressed.
    void HotKeyBringsTheWindowBack(const std::string& lock) {
        if (!lock.empty()) Sh("xdotool key " + lock);
        Sh("xdotool key alt+F8");
        XView::Found box = X.WaitShown("MevaScreenVideo1.0");
        ASSERT_TRUE(box.Viewable) << "no ALTF8 box";
        Shot s;
        EXPECT_TRUE(Poll([&] { return ShowsLabelText(s = Screenshot(), box.X, box.Y, box.W, box.H, "ALTF8"); }, 5000))
            << "the box does not say ALTF8";
        EXPECT_FALSE(ShowsLabelText(s, box.X, box.Y, box.W, box.H, "ALTF9"));  // the search tells texts apart
        SavePng(s, box.X, box.Y, box.W, box.H, fs::path(MSV_SHOTS_DIR) / ("linux-altf8-" + Tag + ".png"));
        // The box has the keyboard: Return presses its OK button.
        Sh("xdotool key Return");
        if (!lock.empty()) Sh("xdotool key " + lock);
        EXPECT_TRUE(Poll([&] { return !X.Find("MevaScreenVideo1.0").Viewable; }, 5000));
        EXPECT_TRUE(X.WaitShown("Meva Screen Video 1.0").Viewable) << "window not back after Alt+F8";
    }

    XView X;
    int W = 0, H = 0, L = 0, T = 0;
    std::string Tag;
    TBitmap Screen;
    std::unique_ptr<Program> P;
    Window Main = 0;
};

}  // namespace

TEST_F(Session, APersonRecordsTheScreen) {
    StartProgram();
    Shot idle;
    ASSERT_TRUE(Shows({}, 3, kAway, kAway, &idle)) << "idle window: level 3, no face";
    SavePng(idle, L, T, 250, 120, fs::path(MSV_SHOTS_DIR) / ("linux-idle-" + Tag + ".png"));

    // Each face shows when the pointer comes into its range over the
    // background and goes when it leaves the range over the background.
    struct Hover {
        int Face, InX, InY, OutX, OutY;
    };
    const Hover hovers[] = {
        {2, 40, 60, 39, 60},     // start: range from x 40, picture from 43
        {5, 201, 8, 199, 12},    // minimise
        {6, 225, 8, 230, 22},    // close
        {7, 96, 60, 95, 70},     // level 1
        {8, 117, 70, 117, 80},   // level 2: range from 117, picture from 120
        {10, 189, 79, 167, 70},  // level 4
        {11, 213, 60, 215, 70},  // level 5
    };
    MoveTo(20, 95);
    for (const Hover& h : hovers) {
        SCOPED_TRACE("face Image" + std::to_string(h.Face));
        MoveTo(h.InX, h.InY);
        EXPECT_TRUE(Shows({h.Face}, 3, h.InX, h.InY));
        MoveTo(h.OutX, h.OutY);
        EXPECT_TRUE(Shows({}, 3, h.OutX, h.OutY));
    }

    // Hand cursor over the start face and the title area, the arrow over the background.
    MoveTo(20, 95);
    ASSERT_TRUE(Shows({}, 3, 20, 95));
    const XView::Cursor arrow = X.CursorNow();
    MoveTo(40, 60);
    MoveTo(60, 64);
    ASSERT_TRUE(Shows({2}, 3, 60, 64));
    XView::Cursor onFace;
    EXPECT_TRUE(Poll([&] { return !((onFace = X.CursorNow()) == arrow); }, 3000)) << "no hand over the start face";
    MoveTo(100, 22);
    EXPECT_TRUE(Poll([&] { return X.CursorNow() == onFace; }, 3000)) << "title area: not the same hand";
    // The tooltip of the start face: "开始录像" below and right of the pointer.
    MoveTo(40, 60);
    MoveTo(60, 64);
    const TBitmap plain = MainWindow({2}, 3);
    EXPECT_TRUE(Poll(
        [&] {
            Shot s = Screenshot();
            int changed = 0;
            for (int y = T + 75; y < T + 95; ++y)
                for (int x = L + 62; x < L + 110; ++x) changed += s.At(x, y) != plain.Pixel(x - L, y - T);
            return changed > 100;
        },
        4000))
        << "no tooltip";

    // Level 1: its selected face and name.
    MoveTo(100, 95);
    MoveTo(100, 65);
    EXPECT_TRUE(Shows({7}, 3, 100, 65));
    Click();
    EXPECT_TRUE(Shows({7}, 1, 100, 65)) << "level 1 not chosen";

    // Recording for about two seconds: the window goes, the pointer moves
    // across the screen and ends half off its bottom-right corner.
    const auto before = P->Recordings();
    ASSERT_TRUE(before.empty());
    const long long clicked = StartRecording(1);
    const int p1x = W / 3, p1y = H / 3 + 7, p2x = W - 6, p2y = H - 5;
    Sh("xdotool mousemove " + std::to_string(p1x) + " " + std::to_string(p1y));
    XView::Cursor cursor;
    ASSERT_TRUE(Poll([&] { return (cursor = X.CursorNow()).W > 0; }, 2000));
    // Nothing of the program on the screen: only the desktop.
    EXPECT_TRUE(Poll([&] { return Differs(Screenshot(), 0, 0, Screen) == 0; }, 3000))
        << "the window or a tooltip stayed on the screen";
    while (NowMs() < clicked + 1100) Pause(20);
    Sh("xdotool mousemove " + std::to_string(p2x) + " " + std::to_string(p2y));
    EXPECT_TRUE(X.CursorNow() == cursor);
    while (NowMs() < clicked + 2100) Pause(20);

    HotKeyBringsTheWindowBack(W == 1366 ? "Num_Lock" : "");
    // Back with the recording face; the start face lies under it.
    Shot recording;
    EXPECT_TRUE(Shows({2, 3}, 1, p2x - L, p2y - T, &recording)) << "recording face";
    SavePng(recording, L, T, 250, 120, fs::path(MSV_SHOTS_DIR) / ("linux-recording-" + Tag + ".png"));
    // Over the recording face the stop face shows; its click stops.
    EXPECT_TRUE(HoverUntil({2, 3, 4}, 1, 60, 64)) << "stop face";
    const long long stopClick = NowMs();
    Click();
    EXPECT_TRUE(Shows({}, 1, 60, 64)) << "faces after stop";

    // Exactly one new file beside the executable, named by the start time.
    std::vector<fs::path> files;
    ASSERT_TRUE(Poll([&] { return (files = P->Recordings()).size() == 1; }, 3000));
    EXPECT_TRUE(fs::is_empty(P->Dir / "cwd"));
    const std::string name = files[0].filename().string();
    ASSERT_TRUE(std::regex_match(name, std::regex("[0-9]{17}\\.mpg"))) << name;
    const long long started = NameTime(name.substr(0, 17));
    EXPECT_GE(started, clicked - 50) << name;
    EXPECT_LE(started, clicked + 2000) << name;

    Decoded d;
    ASSERT_NO_FATAL_FAILURE(CheckStream(files[0], W, H, d));
    const int ticks = static_cast<int>(d.Intra.size());
    const double seconds = static_cast<double>(stopClick - clicked) / 1000.0;
    std::printf("%s: %d ticks in %.2f s of recording, %zu bytes\n", Tag.c_str(), ticks, seconds,
                static_cast<size_t>(fs::file_size(files[0])));
    EXPECT_GE(ticks, 3);  // 2 s at four a second would be 8; room for a loaded machine
    EXPECT_LE(ticks, static_cast<int>(seconds * 4) + 1);  // never more than the timer gave

    // Some intra picture shows the desktop with the cursor at each place.
    struct Place {
        const char* Name;
        int X, Y;
    };
    for (const Place& at : {Place{"middle", p1x, p1y}, Place{"corner", p2x, p2y}}) {
        SCOPED_TRACE(at.Name);
        TBitmap want = Screen;
        DrawCursorAt(want, cursor, at.X, at.Y);
        double best = 0;
        size_t bestI = 0;
        for (size_t i = 0; i < d.Intra.size(); ++i) {
            const double p = LumaPsnr(d.Intra[i], want, 0, 0, W, H);
            if (p > best) best = p, bestI = i;
        }
        std::printf("%s: cursor at %s, best intra picture %zu: luma PSNR %.2f dB\n", Tag.c_str(), at.Name, bestI,
                    best);
        EXPECT_GE(best, 38.0);
        // The cursor is there: around it the picture matches the screen with
        // the cursor far better than without.
        const int x0 = std::max(0, at.X - 2), y0 = std::max(0, at.Y - 2);
        const int x1 = std::min(W, at.X + cursor.W + 2), y1 = std::min(H, at.Y + cursor.H + 2);
        const double with = LumaPsnr(d.Intra[bestI], want, x0, y0, x1, y1);
        const double without = LumaPsnr(d.Intra[bestI], Screen, x0, y0, x1, y1);
        std::printf("%s: cursor at %s: %.2f dB with the cursor, %.2f dB without\n", Tag.c_str(), at.Name, with,
                    without);
        EXPECT_GE(with, 25.0);
        EXPECT_GE(with, without + 6.0);
    }

    // The title area opens the About box, centred, with its picture and texts.
    MoveTo(100, 22);
    Click();
    XView::Found about = X.WaitShown("关于");
    ASSERT_TRUE(about.Viewable) << "no About box";
    EXPECT_EQ(about.W, 249);
    EXPECT_EQ(about.H, 76);
    EXPECT_EQ(about.X, (W - 249) / 2);
    EXPECT_EQ(about.Y, (H - 76) / 2);
    const TBitmap aboutWant = AboutBox();
    Shot aboutShot;
    int bad = -1;
    EXPECT_TRUE(
        Poll([&] { return (bad = Differs(aboutShot = Screenshot(), about.X, about.Y, aboutWant)) == 0; }, 5000))
        << bad << " pixels of the About box differ";
    SavePng(aboutShot, about.X, about.Y, 249, 76, fs::path(MSV_SHOTS_DIR) / ("linux-about-" + Tag + ".png"));
    // The contact line hands the link to the desktop; nothing happens here
    // and the box stays, without a message of ours.
    Sh("xdotool mousemove " + std::to_string(about.X + 120) + " " + std::to_string(about.Y + 32) + " click 1");
    // While the box is open the main window takes no clicks ("定制" lies below the box).
    MoveTo(30, 110);
    Click();
    Pause(400);
    EXPECT_TRUE(X.Find("关于").Viewable);
    EXPECT_FALSE(X.Find("Information").Viewable) << "the main window took a click under a modal box";
    EXPECT_FALSE(X.Find("MevaScreenVideo1.0").Viewable);
    // Its close button (no window manager here: the request it sends).
    X.AskToClose(about.Id);
    EXPECT_TRUE(Poll([&] { return !X.Find("关于").Viewable; }, 5000));
    // And the main window listens again: "定制" shows its message.
    MoveTo(30, 110);
    Click();
    XView::Found info = X.WaitShown("Information", 5000);
    EXPECT_TRUE(info.Viewable) << "no customise message";
    Shot infoShot;
    EXPECT_TRUE(Poll(
        [&] {
            return ShowsLabelText(infoShot = Screenshot(), info.X, info.Y, info.W, info.H,
                                  QString::fromUtf8("您想拥有更多个性化设计！请联系QQ:5802714693"));
        },
        5000))
        << "the customise message does not show its text";
    Sh("xdotool key Return");
    EXPECT_TRUE(Poll([&] { return !X.Find("Information").Viewable; }, 5000));

    // The minimise face sends the window away; Alt+F8 brings it back, with
    // the minimise face hidden.
    MoveTo(210, 30);
    MoveTo(210, 12);
    EXPECT_TRUE(Shows({5}, 1, 210, 12));
    Click();
    EXPECT_TRUE(Poll([&] { return !X.Find("Meva Screen Video 1.0").Viewable; }, 5000)) << "not minimised";
    HotKeyBringsTheWindowBack("");
    EXPECT_TRUE(Shows({}, 1, 210, 12)) << "after minimise and Alt+F8";

    // The close face ends the program.
    MoveTo(230, 40);
    MoveTo(230, 10);
    EXPECT_TRUE(Shows({6}, 1, 230, 10));
    Click();
    EXPECT_TRUE(Poll([&] { return P->Exited(); }, 5000));
    EXPECT_EQ(P->Code, 0);
    EXPECT_EQ(P->Recordings().size(), 1u);
}

// A program the recorder starts while it records (the About box's link
// starts the desktop's URL opener) holds no descriptor of the recorder's and
// can attach none of its shared memory: not the X connections, the grab's
// segment, the signal pipe or the recording file.
TEST_F(Session, AChildStartedWhileRecordingInheritsNothing) {
    ChildReport child(MSV_CHILD_REPORT, P->Dir);
    StartProgram();
    StartRecording(3);
    Pause(600);  // a few grabs: the grab's shared memory is there
    HotKeyBringsTheWindowBack("");
    MoveTo(100, 22);
    Click();
    XView::Found about = X.WaitShown("关于");
    ASSERT_TRUE(about.Viewable) << "no About box";
    Sh("xdotool mousemove " + std::to_string(about.X + 120) + " " + std::to_string(about.Y + 32) + " click 1");
    ASSERT_TRUE(child.Wait(10000)) << "the opener was not started; program said: " << P->Errors();
    std::printf("%s: the opener's report:\n%s", Tag.c_str(), child.Text().c_str());
    EXPECT_NE(child.Text().find(std::string("url ") + kChatLink), std::string::npos);
    EXPECT_EQ(child.Inherited(), std::vector<std::string>{});
    EXPECT_EQ(child.SegmentsOf(P->Pid), std::vector<std::string>{});
    X.AskToClose(about.Id);
    EXPECT_TRUE(Poll([&] { return !X.Find("关于").Viewable; }, 5000));
    EXPECT_TRUE(HoverUntil({2, 3, 4}, 3, 60, 64)) << "stop face";
    Click();
    EXPECT_TRUE(Shows({}, 3, 60, 64)) << "faces after stop";
    EXPECT_EQ(P->Recordings().size(), 1u);
}

// Closing during a recording: the close face (after Alt+F8), the close
// request a desktop sends to the minimised window, or a terminating signal.
// Each leaves a complete file.
TEST_F(Session, ClosingDuringARecordingKeepsAWholeFile) {
    enum class How { Face, Request, Signal };
    for (How how : {How::Face, How::Request, How::Signal}) {
        SCOPED_TRACE(how == How::Face ? "close face" : how == How::Request ? "close request" : "SIGTERM");
        for (const fs::path& f : P->Recordings()) fs::remove(f);
        P->Code = -1;
        StartProgram();
        ASSERT_TRUE(Shows({}, 3, kAway, kAway));
        const long long clicked = StartRecording(3);
        Sh("xdotool mousemove " + std::to_string(W / 2) + " " + std::to_string(H / 2));
        while (NowMs() < clicked + 900) Pause(20);
        if (how == How::Face) {
            HotKeyBringsTheWindowBack(W == 1366 ? "Caps_Lock" : "");
            MoveTo(230, 40);
            EXPECT_TRUE(HoverUntil({2, 3, 6}, 3, 230, 10));
            Click();
        } else if (how == How::Request) {
            X.AskToClose(Main);
        } else {
            kill(P->Pid, SIGTERM);
        }
        ASSERT_TRUE(Poll([&] { return P->Exited(); }, 8000)) << "the program did not end";
        EXPECT_EQ(P->Code, 0) << P->Errors();
        std::vector<fs::path> files = P->Recordings();
        ASSERT_EQ(files.size(), 1u);
        Decoded d;
        ASSERT_NO_FATAL_FAILURE(CheckStream(files[0], W, H, d));
        EXPECT_GE(d.Intra.size(), 2u);
        // Its last picture is whole: the desktop with the cursor in the middle.
        TBitmap want = Screen;
        DrawCursorAt(want, X.CursorNow(), W / 2, H / 2);
        if (how != How::Face) {
            EXPECT_GE(LumaPsnr(d.Intra.back(), want, 0, 0, W, H), 38.0);
        }
    }
}

TEST(Recorder, WithoutADisplayItSaysSoInOneLine) {
    char pattern[] = "/tmp/msv-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    {
        Program p(pattern, MSV_PROGRAM);
        p.Start({"DISPLAY", "WAYLAND_DISPLAY"});
        ASSERT_TRUE(Poll([&] { return p.Exited(); }, 10000));
        EXPECT_EQ(p.Code, 1);
        const std::string err = p.Errors();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("display"), std::string::npos) << err;
        EXPECT_TRUE(p.Recordings().empty());
    }
    fs::remove_all(pattern);
}
