// The Windows backend under Wine, driven through msv_win32_probe.exe: text,
// screen grab, cursor, timers in nested loops, file streams, tooltips and the
// hot key. One private desktop for all of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <sstream>

#include "wine_session.h"

namespace {

wine::Session* GSession = nullptr;

std::string Probe() { return MSV_PROBE; }

class Desktop : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(access(Probe().c_str(), R_OK), 0)
            << Probe() << " is missing: build the Windows preset first (cmake --preset mingw && cmake --build --preset mingw)";
        FSession = std::make_unique<wine::Session>();
        ASSERT_TRUE(FSession->Start(1280, 720)) << FSession->Why();
        GSession = FSession.get();
    }
    void TearDown() override {
        GSession = nullptr;
        FSession.reset();
    }

private:
    std::unique_ptr<wine::Session> FSession;
};

// Runs one probe command; returns what it wrote to its output file.
std::string RunProbe(const std::string& cmd, const std::vector<std::string>& extra = {}, int limit = 60) {
    std::string out = GSession->Dir() + "/" + cmd + ".out";
    std::string line = std::string(MSV_WINE) + " '" + Probe() + "' " + cmd + " '" + wine::WinPath(out) + "'";
    for (const auto& e : extra) line += " '" + e + "'";
    wine::Result r = GSession->Sh(line, limit);
    EXPECT_EQ(r.Status, 0) << cmd << ": " << r.Output << wine::ReadFile(out + ".error");
    return wine::ReadFile(out);
}

class WineBackend : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GSession) GTEST_SKIP() << "no desktop";
    }
};

struct Box {
    int L, T, R, B;
    bool Has(int x, int y) const { return x >= L && x < R && y >= T && y < B; }
};

// Ink: pixels that differ from the grey ground.
std::vector<bool> Ink(const wine::Image& img, const Box& b) {
    std::vector<bool> m;
    for (int y = b.T; y < b.B; ++y)
        for (int x = b.L; x < b.R; ++x) m.push_back(img.Pixel(x, y) != 0x808080);
    return m;
}

TEST_F(WineBackend, DrawTextDrawsChineseGlyphsInItsBoxOnly) {
    RunProbe("text");
    wine::Image img = wine::ReadPpm(GSession->Dir() + "/text.out");
    ASSERT_EQ(img.Width, 240);
    ASSERT_EQ(img.Height, 60);
    const Box qing{0, 0, 20, 20}, xi{20, 0, 40, 20}, none{40, 0, 60, 20}, pair{60, 0, 110, 12},
        qq{0, 20, 120, 40}, clipped{130, 20, 170, 33}, edge{220, 45, 240, 60};
    const Box boxes[] = {qing, xi, none, pair, qq, clipped, edge};
    // Nothing outside the boxes: the background shows through everywhere else.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 240; ++x) {
            bool inside = std::any_of(std::begin(boxes), std::end(boxes), [&](const Box& b) { return b.Has(x, y); });
            if (!inside) {
                ASSERT_EQ(img.Pixel(x, y), 0x808080u) << x << "," << y;
            }
        }
    auto count = [](const std::vector<bool>& m) { return std::count(m.begin(), m.end(), true); };
    std::vector<bool> a = Ink(img, qing), b = Ink(img, xi), c = Ink(img, none);
    EXPECT_GT(count(a), 20);
    EXPECT_GT(count(b), 20);
    // Two real Chinese glyphs differ from each other and from the no-glyph mark.
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    // White text stays white-ish where it is solid (smoothed edges blend
    // with the grey, so only the strokes' cores come near white).
    int white = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            std::uint32_t p = img.Pixel(x, y);
            white += (p >> 16 & 0xFF) >= 0xE0 && (p >> 8 & 0xFF) >= 0xE0 && (p & 0xFF) >= 0xE0;
        }
    EXPECT_GT(white, 5);

    // Centred: the ink of the pair sits around the middle of its box.
    int minX = 1000, maxX = -1;
    for (int y = pair.T; y < pair.B; ++y)
        for (int x = pair.L; x < pair.R; ++x)
            if (img.Pixel(x, y) != 0x808080) minX = std::min(minX, x), maxX = std::max(maxX, x);
    ASSERT_GE(maxX, 0);
    EXPECT_NEAR((minX + maxX) / 2.0, (pair.L + pair.R) / 2.0, 3.0);

    // Left-aligned black text begins at the box's left side.
    int qqMin = 1000;
    for (int y = qq.T; y < qq.B; ++y)
        for (int x = qq.L; x < qq.R; ++x)
            if (img.Pixel(x, y) != 0x808080) qqMin = std::min(qqMin, x);
    EXPECT_LE(qqMin, 3);

    // Too long for its box: cut at the box's right side, not shrunk; blue.
    int clipMax = -1, blue = 0;
    for (int y = clipped.T; y < clipped.B; ++y)
        for (int x = clipped.L; x < clipped.R; ++x) {
            std::uint32_t p = img.Pixel(x, y);
            if (p == 0x808080) continue;
            clipMax = std::max(clipMax, x);
            blue += (p & 0xFF) > ((p >> 16) & 0xFF) + 40;
        }
    EXPECT_GE(clipMax, clipped.R - 4);
    EXPECT_GT(blue, 10);
    // Partly outside the bitmap: what lies inside is drawn.
    EXPECT_GT(count(Ink(img, edge)), 5);
}

TEST_F(WineBackend, GrabChangesKeepsTheFullGrabAndReportsLittleMore) {
    RunProbe("changes");
    std::istringstream lines(wine::ReadFile(GSession->Dir() + "/changes.out"));
    int steps = 0;
    for (std::string line; std::getline(lines, line); ++steps) {
        int step = 0, all = 0, differ = -1;
        long long area = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "step %d all %d area %lld differ %d", &step, &all, &area, &differ), 4)
            << line;
        EXPECT_EQ(differ, 0) << line << ": the kept grab is the full one";
        EXPECT_EQ(all, 0) << line;
        EXPECT_GT(area, 0) << line << ": the change is reported";
        // A few pixels, or a window moved: its old and new places, in blocks.
        EXPECT_LT(area, step == 4 ? 1280 * 720 / 4 : 1280 * 16) << line;
    }
    EXPECT_EQ(steps, 6);
}

TEST_F(WineBackend, GrabReturnsWhatAWindowShowsPixelForPixel) {
    RunProbe("grab");
    wine::Image img = wine::ReadPpm(GSession->Dir() + "/grab.out");
    ASSERT_EQ(img.Width, 1280);
    ASSERT_EQ(img.Height, 720);
    int wrong = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x) {
            std::uint32_t want = static_cast<std::uint32_t>((x * 37 + y * 11) & 0xFF) << 16 |
                                 static_cast<std::uint32_t>((x * 5 + y * 71) & 0xFF) << 8 |
                                 static_cast<std::uint32_t>((x ^ y) * 3 & 0xFF);
            wrong += img.Pixel(100 + x, 50 + y) != want;
        }
    EXPECT_EQ(wrong, 0);
    // And the grab is the desktop: the same as the X screen shows.
    wine::Image shot = GSession->Screenshot();
    ASSERT_EQ(shot.Width, 1280);
    EXPECT_EQ(shot.Pixel(1000, 600), img.Pixel(1000, 600));
}

struct Cursor {
    bool Visible = false;
    int W = 0, H = 0, HotX = 0, HotY = 0;
    std::vector<std::uint32_t> Argb;
};

Cursor ReadCursor(std::istringstream& in, const std::string& name) {
    Cursor c;
    std::string n;
    int v = 0;
    in >> n >> v >> c.W >> c.H >> c.HotX >> c.HotY;
    EXPECT_EQ(n, name);
    c.Visible = v != 0;
    for (int i = 0; i < c.W * c.H; ++i) {
        std::string hex;
        in >> hex;
        c.Argb.push_back(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
    }
    return c;
}

TEST_F(WineBackend, CursorImageIsTheLiveCursorPremultiplied) {
    std::istringstream in(RunProbe("cursor"));
    std::string pos;
    int x = 0, y = 0;
    in >> pos >> x >> y;
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 300);
    Cursor arrow = ReadCursor(in, "arrow"), hand = ReadCursor(in, "hand");
    for (const Cursor* c : {&arrow, &hand}) {
        ASSERT_TRUE(c->Visible);
        ASSERT_GT(c->W, 0);
        ASSERT_GT(c->H, 0);
        EXPECT_GE(c->HotX, 0);
        EXPECT_LT(c->HotX, c->W);
        EXPECT_LT(c->HotY, c->H);
        int opaque = 0, clear = 0, bad = 0;
        for (std::uint32_t p : c->Argb) {
            std::uint32_t a = p >> 24;
            opaque += a == 255;
            clear += a == 0;
            bad += ((p >> 16) & 0xFF) > a || ((p >> 8) & 0xFF) > a || (p & 0xFF) > a;
        }
        EXPECT_GT(opaque, 10);
        EXPECT_GT(clear, c->W * c->H / 3);
        EXPECT_EQ(bad, 0) << "not premultiplied";
    }
    // The cursor the window asked for, not a fixed one.
    EXPECT_NE(arrow.Argb, hand.Argb);
}

TEST_F(WineBackend, TimersTickInsideMessageBoxesAndNestedLoops) {
    // The probe closes its own box from the fifth tick inside it; without
    // ticks in the box's loop it never returns and the run times out.
    std::string out = RunProbe("timers", {}, 60);
    EXPECT_NE(out.find("box-ticks 5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("nested 2 steps 8\n"), std::string::npos) << out;
    EXPECT_NE(out.find("self-stop 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("done\n"), std::string::npos) << out;
}

TEST_F(WineBackend, FileStreamsAndProcessFacts) {
    std::string target = GSession->Dir() + "/录像 文件.bin";
    std::time_t before = std::time(nullptr);
    std::string out = RunProbe("file", {wine::WinPath(target)});
    std::string data = wine::ReadFile(target);
    EXPECT_EQ(data.size(), 100006u);
    EXPECT_EQ(data.substr(0, 6), "hello ");
    EXPECT_EQ(data.find_first_not_of('x', 6), std::string::npos);
    // Shared with no one: a second create of the open file fails, naming it.
    EXPECT_NE(out.find("second-open Cannot create file \"" + wine::WinPath(target) + "\". "), std::string::npos)
        << out;
    EXPECT_NE(out.find("bad-open Cannot create file \""), std::string::npos) << out;
    EXPECT_NE(out.find("\\tests\\e2e\\wine\\probe\\msv_win32_probe.exe\n"), std::string::npos) << out;
    EXPECT_NE(out.find("screen 1280 720\n"), std::string::npos) << out;

    std::istringstream in(out.substr(out.find("now ")));
    std::string word;
    std::tm t{};
    int ms = 0;
    in >> word >> t.tm_year >> t.tm_mon >> t.tm_mday >> t.tm_hour >> t.tm_min >> t.tm_sec >> ms;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    std::time_t now = std::mktime(&t);
    EXPECT_GE(now, before - 2);
    EXPECT_LE(now, std::time(nullptr) + 2);
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 999);

    std::istringstream atoms(out.substr(out.find("atom ")));
    unsigned a1 = 0, a2 = 0;
    atoms >> word >> a1 >> a2;
    EXPECT_GE(a1, 0xC000u);
    EXPECT_EQ(a1, a2);
}

TEST_F(WineBackend, ShowHintShowsATooltipAndHideHintRemovesIt) {
    std::string out = RunProbe("hint");
    EXPECT_EQ(out, "shown 1\nhidden 1\n");
}

TEST_F(WineBackend, HotKeyAltF8ArrivesWithItsLParamAndAltShiftF8DoesNot) {
    std::string out = GSession->Dir() + "/hotkey.out";
    pid_t pid = GSession->Spawn(Probe(), {"hotkey", wine::WinPath(out)}, GSession->Dir() + "/hotkey.log");
    ASSERT_TRUE(wine::WaitFor([&] { return wine::ReadFile(out).find("registered 1\n") != std::string::npos; }, 30000))
        << wine::ReadFile(out);
    GSession->MouseMove(50, 50);
    // The window is up once it is on the screen (its pattern at 10, 10).
    ASSERT_TRUE(wine::WaitFor(
        [&] {
            wine::Image s = GSession->Screenshot();
            return s.Width > 20 && s.Pixel(10, 10) == 0x000000 && s.Pixel(11, 10) != s.Pixel(12, 10);
        },
        20000, 200));
    GSession->Key("alt+shift+F8");
    GSession->Key("alt+F8");
    int status = wine::Session::WaitExit(pid, 30000);
    if (status < 0) wine::Session::Kill(pid);
    EXPECT_EQ(status, 0);
    std::string got = wine::ReadFile(out);
    EXPECT_EQ(got, "registered 1\nhotkey 4660 1 119\ndone\n");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Desktop);
    return RUN_ALL_TESTS();
}
