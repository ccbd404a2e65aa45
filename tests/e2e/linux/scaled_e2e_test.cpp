// A screen wider than MPEG-1's 4095 pixels (run by with-xvfb.sh on 5120x1440,
// with shared memory and without): the real program records it at 4095x1152,
// the cursor drawn in at its size on the screen before the picture is shrunk.
// Both decoders read the stream without a word, and its intra pictures match
// ImageMagick's scaling of a screenshot with the cursor drawn in.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/scaled_reference.h"
#include "x_desktop.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

void PointerTo(int x, int y) { Sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); }

// A desktop of text: panes of words, dark on light and light on dark, over
// gradients. Each letter is a 5 x 9 shape of stems and bars in a 7 x 15 cell,
// words of 2 to 8 letters; every place looks different.
bool Ink(int cx, int cy) {
    const int col = cx / 7, row = cy / 15, gx = cx % 7, gy = cy % 15 - 3;
    if (gx > 4 || gy < 0 || gy > 8) return false;
    const std::uint32_t line = static_cast<std::uint32_t>(row) * 2654435761u;
    if ((col + line % 7) % (3 + line % 6) == 0 || col > 150 - static_cast<int>(line % 60)) return false;  // spaces, line ends
    const std::uint32_t shape = (static_cast<std::uint32_t>(col) * 40503u ^ line) * 2246822519u >> 7;
    const bool stem = (gx == 0 && (shape & 1)) || (gx == 4 && (shape & 2)) || (gx == 2 && (shape & 4));
    const bool bar = (gy == 0 && (shape & 8)) || (gy == 4 && (shape & 16)) || (gy == 8 && (shape & 32));
    return stem || bar;
}

TBitmap TextDesktop(int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf32bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t r = 40 + 180 * x / w, g = 70 + 120 * y / h, bl = 190 - 140 * (x + y) / (w + h);
            const int pane = x / 1280, cx = x % 1280, cy = y % 480;
            if (cx >= 40 && cx < 1200 && cy >= 30 && cy < 450) {
                const bool dark = pane % 2 == 1;
                const bool ink = Ink(cx - 48, cy - 30 + (y / 480) * 420);
                r = g = bl = ink ? (dark ? 0xD4 : 0x20) : (dark ? 0x1E : 0xF4);
            }
            b.SetPixel(x, y, r << 16 | g << 8 | bl);
        }
    return b;
}

}  // namespace

TEST(Scaled, TheProgramRecordsAScreenWiderThan4095ScaledToFit) {
    XView X;
    ASSERT_NE(X.Dpy, nullptr) << "run under with-xvfb.sh";
    const int W = DisplayWidth(X.Dpy, DefaultScreen(X.Dpy)), H = DisplayHeight(X.Dpy, DefaultScreen(X.Dpy));
    ASSERT_EQ(W, 5120) << "run on a 5120x1440 screen";
    ASSERT_EQ(H, 1440);
    constexpr int PW = 4095, PH = 1152;  // 1440 x 4095 / 5120 = 1151.7
    X.SetRootPicture(TextDesktop(W, H));

    char pattern[] = "/tmp/msv-scaled-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    {
        PointerTo(W - 300, 200);
        Program p(dir, MSV_PROGRAM);
        p.Start();
        XView::Found main;
        ASSERT_TRUE(Poll([&] { return (main = X.Find("Meva Screen Video 1.0")).Viewable; }, 8000))
            << "no main window; program said: " << p.Errors();
        // Level 1 (the finest), then start.
        PointerTo(main.X + 100, main.Y + 95);
        PointerTo(main.X + 100, main.Y + 65);
        Pause(300);
        Sh("xdotool click 1");
        PointerTo(main.X + 30, main.Y + 100);
        PointerTo(main.X + 60, main.Y + 64);
        Pause(300);
        Sh("xdotool click 1");
        ASSERT_TRUE(Poll([&] { return !X.Find("Meva Screen Video 1.0").Viewable; }, 5000))
            << "the window did not go away: no recording; program said: " << p.Errors();
        // Near the right edge, where the scaled picture's last columns are.
        const int px = W - 613, py = 417;
        PointerTo(px, py);
        XView::Cursor cursor;
        ASSERT_TRUE(Poll([&] { return (cursor = X.CursorNow()).W > 0; }, 2000));
        Pause(400);
        const e2e::Run shot = Capture("import -window root -depth 8 '" + (dir / "shot.ppm").string() + "' 2>&1");
        ASSERT_EQ(shot.Code, 0) << shot.Out;
        Pause(1500);
        kill(p.Pid, SIGTERM);
        ASSERT_TRUE(Poll([&] { return p.Exited(); }, 8000)) << "the program did not end";
        EXPECT_EQ(p.Code, 0) << p.Errors();

        const std::vector<fs::path> files = p.Recordings();
        ASSERT_EQ(files.size(), 1u);
        Decoded d;
        ASSERT_NO_FATAL_FAILURE(CheckStream(files[0], PW, PH, d));
        ASSERT_GE(d.Intra.size(), 3u);

        TBitmap screen = ReadPpm(dir / "shot.ppm");
        ASSERT_EQ(screen.Width(), W);
        const TBitmap plain = ReferenceScaling(screen, PW, PH, "-scale", dir);
        DrawCursorAt(screen, cursor, px, py);
        const TBitmap area = ReferenceScaling(screen, PW, PH, "-scale", dir);
        const TBitmap box = ReferenceScaling(screen, PW, PH, "-filter Box -resize", dir);
        const TBitmap lanczos = ReferenceScaling(screen, PW, PH, "-resize", dir);
        ASSERT_EQ(area.Width(), PW);
        ASSERT_EQ(box.Width(), PW);
        ASSERT_EQ(lanczos.Width(), PW);
        const std::vector<std::uint8_t>& last = d.Intra.back();
        const double vsArea = LumaPsnr(last, area, 0, 0, PW, PH), vsBox = LumaPsnr(last, box, 0, 0, PW, PH),
                     vsDefault = LumaPsnr(last, lanczos, 0, 0, PW, PH);
        // The cursor's place in the picture: at 4095/5120 of its place on the screen.
        const int x0 = px * PW / W - 2, y0 = py * PH / H - 2;
        const int x1 = std::min(PW, (px + cursor.W) * PW / W + 3), y1 = std::min(PH, (py + cursor.H) * PH / H + 3);
        const double with = LumaPsnr(last, area, x0, y0, x1, y1), without = LumaPsnr(last, plain, x0, y0, x1, y1);
        std::printf("%s: %dx%d recorded at %dx%d, %zu intra pictures, %zu bytes; last intra picture against "
                    "ImageMagick's scalings of a screenshot: -scale %.2f dB, -filter Box -resize %.2f dB, -resize "
                    "%.2f dB; at the cursor %.2f dB with it, %.2f dB without\n",
                    std::getenv("MSV_X11_NO_SHM") ? "XGetImage" : "shared memory", W, H, PW, PH, d.Intra.size(),
                    static_cast<size_t>(fs::file_size(files[0])), vsArea, vsBox, vsDefault, with, without);
        EXPECT_GE(vsArea, 35.0);
        EXPECT_GE(with, without + 6.0) << "the cursor is in the picture, at its size on the screen";
    }
    if (HasFailure())
        std::printf("kept %s\n", dir.c_str());
    else
        fs::remove_all(dir);
}
