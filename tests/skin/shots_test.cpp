// Pictures of the real main window and About box, run on the headless backend
// with real text, in each state a user sees: written as PNG files into the
// shots folder, read back, and compared where the states must (and must not)
// differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "forms.h"
#include "fttext.h"
#include "headless.h"
#include "pngfile.h"
#include "skin.h"
#include "startup.h"

namespace {

namespace fs = std::filesystem;
using vcl::THeadlessBackend;
using vcl::THeadlessWindow;

// The right and bottom edges are exclusive: kButton covers columns 43 to 80 and rows 44 to 83.
struct Rect {
    int x, y, w, h;
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// Places in client coordinates, used both to count changed pixels and to look for caption ink.
constexpr Rect kButton{43, 44, 38, 40};
constexpr Rect kMinimise{200, 7, 20, 13};
constexpr Rect kClose{224, 2, 20, 20};
constexpr Rect kLabel1{130, 43, 50, 12};
constexpr Rect kLabel2{7, 102, 48, 16};
// Levels count from 1 and stand 24 pixels apart, one more than their width: Level(3) starts at 96
// + 48 = 144.
constexpr Rect Level(int i) { return {96 + 24 * (i - 1), 59, 23, 23}; }
// The middle column of a level's face, where the pointer is put: 155 for level 3.
constexpr int LevelX(int i) { return 96 + 24 * (i - 1) + 11; }

// A point over the bare background, away from every face and label.
constexpr int kRestX = 20, kRestY = 95;

// Each name is a file name and a key of Frames. A name added here also needs a step in
// SetUpTestSuite that shoots it, or the tests find no picture.
const char* const kMainStates[] = {"idle",         "hover-start", "recording", "hover-stop",
                                   "hover-minimise", "hover-close", "hover-level-1", "level-1",
                                   "level-2",      "level-4",     "level-5",   "level-3"};

fs::path ShotsDir() { return fs::path(MSV_SHOTS_DIR); }
fs::path ShotPath(const std::string& name) { return ShotsDir() / (name + ".png"); }

// The whole session runs once, before the first test; the tests then only read the files and the
// static results it left.
class Shots : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fs::create_directories(ShotsDir() / "recordings");
        // Old pictures go first, so a file from an earlier run cannot pass for one of this run.
        for (const char* s : kMainStates) fs::remove(ShotPath(s));
        fs::remove(ShotPath("about"));

        THeadlessBackend backend;
        backend.TextRenderer = skintest::DrawText;
        backend.SetScreenSize(320, 240);
        backend.Exe = (ShotsDir() / "recordings" / "mevascreenvideo").string();
        vcl::SetBackend(&backend);
        {
            // The inner block makes the application end while the backend is still set and alive.
            std::unique_ptr<vcl::TApplication> application = StartProgram();
            THeadlessWindow* main = backend.FindWindow("Meva Screen Video 1.0");

            // Keeps a copy in memory beside the file, so that a test can compare what was written
            // with what the window showed.
            auto shoot = [&](const std::string& name, THeadlessWindow* w) {
                skintest::WritePng(ShotPath(name).string(), w->Frame);
                Frames[name] = w->Frame;
            };
            // Steps are queued here and run later, from the message loop. They refer to the locals
            // around them, which stay alive because Run returns inside this block.
            auto step = [&](auto f) { backend.Push(f); };
            // Moves the pointer off every face, so that the next picture shows no hover.
            auto rest = [&] { backend.MoveTo(main, kRestX, kRestY); };

            // Later steps share this variable, so they use the window found here.
            step([&] { main = backend.FindWindow("Meva Screen Video 1.0"); shoot("idle", main); });
            step([&] { backend.MoveTo(main, 60, 64); shoot("hover-start", main); });
            step([&] {
                backend.Click(main, 60, 64);
                // The flag is sampled right after the click, because a later step stops the
                // recording again.
                StartedRecording = Recording == 1;
                // Start minimises; the user brings the window back from the taskbar.
                vcl::Application->Dispatch([] { vcl::Application->Restore(); });
                rest();
                shoot("recording", main);
            });
            step([&] { backend.MoveTo(main, 60, 64); shoot("hover-stop", main); });
            step([&] {
                backend.Click(main, 60, 64);
                StoppedRecording = Recording == 0;
                rest();
            });
            step([&] { backend.MoveTo(main, 210, 13); shoot("hover-minimise", main); });
            // The close button is only hovered; a click here would end the session before the
            // remaining steps.
            step([&] { backend.MoveTo(main, 234, 12); shoot("hover-close", main); rest(); });
            step([&] { backend.MoveTo(main, LevelX(1), 70); shoot("hover-level-1", main); });
            // Level 3 comes last to bring the window back to its starting look, which a test below
            // compares with the idle picture. The level is captured by value, since the loop
            // variable is gone when the step runs.
            for (int level : {1, 2, 4, 5, 3})
                step([&, level] {
                    backend.MoveTo(main, LevelX(level), 70);
                    backend.Click(main, LevelX(level), 70);
                    rest();
                    shoot("level-" + std::to_string(level), main);
                });
            // The About box opens in a nested loop, which runs the next step.
            step([&] { backend.Click(main, 100, 22); });
            // Closing the box lets the nested loop end. If the box is not found, AboutShown stays
            // false and no picture is written, which the tests report.
            step([&] {
                THeadlessWindow* about = backend.FindWindow("关于");
                if (!about) return;
                AboutShown = about->Visible;
                shoot("about", about);
                backend.RequestClose(about);
            });
            vcl::Application->Run();
            // Read before the backend goes out of scope; the tests have only these copies.
            ScriptLeft = backend.ScriptLeft();
            Recordings = static_cast<int>(backend.CreatedFiles.size());
        }
        // The backend is a local, so it is unset before it dies and leaves no dangling pointer.
        vcl::SetBackend(nullptr);
    }

    static TBitmap Read(const std::string& name) { return skintest::ReadPng(ShotPath(name).string()); }

    static inline std::map<std::string, TBitmap> Frames;
    static inline bool StartedRecording = false, StoppedRecording = false, AboutShown = false;
    static inline std::size_t ScriptLeft = 0;
    static inline int Recordings = 0;
};

int R(std::uint32_t c) { return (c >> 16) & 255; }
int G(std::uint32_t c) { return (c >> 8) & 255; }
int B(std::uint32_t c) { return c & 255; }

// Zero steps left means the loop did not end early. One start and one stop must have created
// exactly one file.
TEST_F(Shots, TheWholeSessionRan) {
    EXPECT_EQ(ScriptLeft, 0u);
    EXPECT_TRUE(StartedRecording);
    EXPECT_TRUE(StoppedRecording);
    EXPECT_EQ(Recordings, 1);
    EXPECT_TRUE(AboutShown);
}

TEST_F(Shots, EveryStateIsAPngOfTheWindowsClientArea) {
    std::vector<std::pair<std::string, std::pair<int, int>>> files;
    for (const char* s : kMainStates) files.push_back({s, {250, 120}});
    files.push_back({"about", {249, 76}});
    for (const auto& [name, size] : files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(ShotPath(name)));
        TBitmap png = Read(name);
        // Sizes are asserted before the pixels are compared, and a wrong one ends the test.
        ASSERT_EQ(png.Width(), size.first);
        ASSERT_EQ(png.Height(), size.second);
        const TBitmap& frame = Frames.at(name);
        int same = 0;
        for (int y = 0; y < png.Height(); ++y)
            for (int x = 0; x < png.Width(); ++x) same += png.Pixel(x, y) == frame.Pixel(x, y);
        EXPECT_EQ(same, png.Width() * png.Height()) << "the file is not the window's picture";
    }
}

// Two states differ inside the given places, each of them, and nowhere else.
struct Change {
    const char* from;
    const char* to;
    std::vector<Rect> places;
};

// Checks both directions: a change outside the listed places fails, and so does a listed place
// that hardly changes. Going from level 3 to level 1, for example, must alter both faces and the
// level's caption.
TEST_F(Shots, StatesDifferExactlyWhereTheirFacesAre) {
    const std::vector<Change> changes = {
        {"idle", "hover-start", {kButton}},
        {"idle", "recording", {kButton}},
        {"recording", "hover-stop", {kButton}},
        {"hover-start", "recording", {kButton}},
        {"idle", "hover-minimise", {kMinimise}},
        {"idle", "hover-close", {kClose}},
        {"idle", "hover-level-1", {Level(1)}},
        {"level-3", "level-1", {Level(1), Level(3), kLabel1}},
        {"level-3", "level-2", {Level(2), Level(3), kLabel1}},
        {"level-3", "level-4", {Level(4), Level(3), kLabel1}},
        {"level-3", "level-5", {Level(5), Level(3), kLabel1}},
        {"level-1", "level-5", {Level(1), Level(5), kLabel1}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        TBitmap a = Read(c.from), b = Read(c.to);
        std::vector<int> inside(c.places.size(), 0);
        int outside = 0;
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x) {
                if (a.Pixel(x, y) == b.Pixel(x, y)) continue;
                bool in = false;
                // The loop does not stop at the first hit, so overlapping places would each count
                // the pixel.
                for (std::size_t i = 0; i < c.places.size(); ++i)
                    if (c.places[i].Contains(x, y)) ++inside[i], in = true;
                outside += !in;
            }
        EXPECT_EQ(outside, 0);
        for (std::size_t i = 0; i < inside.size(); ++i) EXPECT_GT(inside[i], 10) << "place " << i;
    }
}

// No tolerance: a single pixel left over from recording, hovering or another level fails.
TEST_F(Shots, AfterStopAndAllLevelsTheWindowLooksAsAtStart) {
    TBitmap idle = Read("idle"), back = Read("level-3");
    int differing = 0;
    for (int y = 0; y < idle.Height(); ++y)
        for (int x = 0; x < idle.Width(); ++x) differing += idle.Pixel(x, y) != back.Pixel(x, y);
    EXPECT_EQ(differing, 0);
}

// Compares red with green at one point of the button, 9 pixels from its left edge and 20 from its
// top. A ratio of two holds for lighter and darker shades, so the hover faces pass by the same
// rule.
TEST_F(Shots, ButtonIsRedWhenIdleAndGreenWhileRecording) {
    auto centre = [](const TBitmap& b) { return b.Pixel(52, 64); };
    for (const char* s : {"idle", "hover-start"}) {
        std::uint32_t c = centre(Read(s));
        EXPECT_GT(R(c), 2 * G(c)) << s;
    }
    for (const char* s : {"recording", "hover-stop"}) {
        std::uint32_t c = centre(Read(s));
        EXPECT_GT(G(c), 2 * R(c)) << s;
    }
}

// The captions are real text: the level's name in white on the display, the
// customise link in lime green.
TEST_F(Shots, CaptionsShowInTheirColours) {
    // Counts the pixels of a place that satisfy a colour test.
    auto count = [](const TBitmap& b, const Rect& r, auto pred) {
        int n = 0;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) n += pred(b.Pixel(x, y));
        return n;
    };
    TBitmap idle = Read("idle");
    // The high limits count nearly solid strokes and leave out the half-blended edges of letters.
    EXPECT_GT(count(idle, kLabel1, [](std::uint32_t c) { return R(c) > 200 && G(c) > 200 && B(c) > 200; }), 15);
    EXPECT_GT(count(idle, kLabel2, [](std::uint32_t c) { return G(c) > 160 && R(c) < 90 && B(c) < 90; }), 15);
}

// The picture must appear unchanged, pixel for pixel, one pixel in from the window's left and top
// edges.
TEST_F(Shots, AboutBoxShowsTheProgramPictureAndItsTexts) {
    TBitmap about = Read("about");
    TBitmap picture = SkinPicture("About");
    int same = 0;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) same += about.Pixel(1 + x, 1 + y) == picture.Pixel(x, y);
    EXPECT_EQ(same, picture.Width() * picture.Height());
    // Dark text on the light panel beside the picture, on each label's line.
    for (int top : {8, 27, 42, 56}) {
        // Red below 100 counts as dark. The scan starts at column 89, where the labels begin, so
        // the picture's own dark pixels stay out of the count.
        int ink = 0;
        for (int y = top; y < top + 13; ++y)
            for (int x = 89; x < 245; ++x) ink += R(about.Pixel(x, y)) < 100;
        EXPECT_GT(ink, 20) << "label at " << top;
    }
}

// Labels clip their text to their size: a text that runs to a label's right
// edge is cut off there. Each About line must end with room to spare.
TEST_F(Shots, AboutTextsEndBeforeTheirLabelsRightEdge) {
    TBitmap about = Read("about");
    // Position and size of the four labels. The first ends at 89 + 160 = 249, exactly the window's
    // width.
    const Rect labels[] = {{89, 8, 160, 19}, {89, 56, 156, 13}, {89, 27, 97, 13}, {89, 42, 127, 13}};
    for (const Rect& r : labels) {
        SCOPED_TRACE("label at " + std::to_string(r.y));
        // Counts dark pixels in the label's last three columns, 246 to 248 for the first one.
        // Clipped text would most likely leave ink there, so even one pixel fails.
        int ink = 0;
        for (int y = r.y; y < r.y + r.h && y < about.Height(); ++y)
            for (int x = r.x + r.w - 3; x < r.x + r.w && x < about.Width(); ++x) ink += R(about.Pixel(x, y)) < 100;
        EXPECT_EQ(ink, 0);
    }
}

}  // namespace
