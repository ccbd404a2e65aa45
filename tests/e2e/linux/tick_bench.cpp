// tick_bench [TICKS [noise]]: the recorder's tick on the X server at hand (run it with
// with-xvfb.sh WxHx24), phase by phase: grab of the whole screen, cursor,
// conversion to 24 bits, encoding of one intra picture and six repeats.
// Prints the median and the worst of each phase and whether four ticks a
// second fit. "noise" puts random pixels on the screen instead of a desktop,
// the encoder's worst case. It asserts nothing: the figures are for people.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "mpeg.h"
#include "screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct TNull : TStream {
    std::size_t Bytes = 0;
    void WriteBuffer(const void*, std::size_t count) override { Bytes += count; }
};

// Something like a desktop on the root window: gradients, flat panels, lines.
void PaintRoot(int w, int h, bool noise) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    const int scr = DefaultScreen(dpy);
    Window root = DefaultRootWindow(dpy);
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, scr), static_cast<unsigned>(DefaultDepth(dpy, scr)), ZPixmap, 0,
                               nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    img->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(img->bytes_per_line) * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned long c = (40ul + 160ul * x / w) << 16 | (60ul + 120ul * y / h) << 8 | (150ul - 100ul * (x + y) / (w + h));
            const bool panel = (x / (w / 5)) % 2 == 0 && (y / (h / 4)) % 2 == 1;
            if (panel) c = (y % 14 >= 6 && y % 14 <= 7 && x % 300 < 200 + (y / 14 * 37) % 90) ? 0x303030 : 0xF4F4F0;
            if (noise) c = static_cast<unsigned long>(std::rand()) & 0xFFFFFF;
            XPutPixel(img, x, y, c);
        }
    Pixmap pm = XCreatePixmap(dpy, root, static_cast<unsigned>(w), static_cast<unsigned>(h),
                              static_cast<unsigned>(DefaultDepth(dpy, scr)));
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSetWindowBackgroundPixmap(dpy, root, pm);
    XClearWindow(dpy, root);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, pm);
    XDestroyImage(img);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    std::unique_ptr<vcl::IBackend> backend;
    try {
        backend = vcl::CreatePlatformBackend(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    vcl::SetBackend(backend.get());
    const int w = vcl::ScreenMetric(vcl::TScreenMetric::smCxScreen);
    const int h = vcl::ScreenMetric(vcl::TScreenMetric::smCyScreen);
    const bool noise = argc > 2 && std::string(argv[2]) == "noise";
    PaintRoot(w, h, noise);

    TNull out;
    TMpeg mpeg;
    mpeg.Init(w, h, 15, 1, &out);
    enum { kGrab, kCursor, kConvert, kEncode, kTotal, kPhases };
    const char* names[kPhases] = {"grab", "cursor", "convert", "encode", "tick"};
    std::vector<double> t[kPhases];
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < ticks; ++i) {
        // The tick as the recorder runs it, with a clock between the steps.
        const auto t0 = Clock::now();
        vcl::TDC dc = vcl::GetScreenDC();
        vcl::TCanvas screen(dc);
        vcl::TCanvasBitmap bitmap;
        bitmap.SetWidth(w);
        bitmap.SetHeight(h);
        bitmap.Canvas()->CopyRect({0, 0, w, h}, &screen, {0, 0, w, h});
        const auto t1 = Clock::now();
        vcl::TCursorImage cursor = vcl::CurrentCursor();
        vcl::TPoint pos = vcl::CurrentCursorPos();
        vcl::DrawCursor(bitmap.Canvas()->Handle, pos.X, pos.Y, cursor);
        const auto t2 = Clock::now();
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        const auto t3 = Clock::now();
        mpeg.AddFrame(&bitmap);
        mpeg.AddSkippedFrames(6);
        const auto t4 = Clock::now();
        vcl::ReleaseScreenDC(dc);
        t[kGrab].push_back(Ms(t1 - t0));
        t[kCursor].push_back(Ms(t2 - t1));
        t[kConvert].push_back(Ms(t3 - t2));
        t[kEncode].push_back(Ms(t4 - t3));
        t[kTotal].push_back(Ms(t4 - t0));
    }
    std::printf("screen %dx%d, %s, %d ticks, quantiser 15, %.0f KB per intra picture\n", w, h, noise ? "noise" : "desktop", ticks,
                static_cast<double>(out.Bytes) / 1024.0 / ticks);
    for (int p = 0; p < kPhases; ++p) {
        std::vector<double> v = t[p];
        std::sort(v.begin(), v.end());
        std::printf("  %-8s median %7.1f ms   worst %7.1f ms\n", names[p], v[v.size() / 2], v.back());
    }
    std::vector<double> v = t[kTotal];
    std::sort(v.begin(), v.end());
    std::printf("  four ticks a second (250 ms each): %s\n", v[v.size() / 2] < 250.0 ? "hold" : "do not hold");
    vcl::SetBackend(nullptr);
    return 0;
}
