// tick_bench [TICKS [noise]]: the recorder's own tick (Timer1Timer) on the X
// server at hand (run it with with-xvfb.sh WxHx24), phase by phase: the
// screen's size, the grab of the whole screen, the cursor, and the rest of the
// tick (bitmap, conversion to 24 bits, one intra picture and six repeats); the
// conversion alone is timed beside it. The program is started and its Start
// clicked as a user would; recordings go to a sink that counts bytes. Prints
// the median and the worst of each phase and whether four ticks a second fit.
// "noise" puts random pixels on the screen instead of a desktop, the
// encoder's worst case. Then the capture alone, tick after tick as the
// recorder asks it, the pointer moved by another client in between: the CPU
// time this process spends on it (what the X server does for it is not
// counted) beside the wall time. It asserts nothing: the figures are for
// people.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "capture.h"
#include "program_ticks.h"
#include "screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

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

// This thread's CPU time, user and system, in milliseconds.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Ticks of the capture source as the recorder's tick asks it: the size and
// the grab with its recheck band (the screen frame's Grab), then the cursor's
// image and position. The first tick (a whole grab) is not counted.
void CaptureTicks(vcl::IBackend& backend, int w, int h, int ticks, std::vector<double>& cpu, std::vector<double>& wall) {
    Display* mover = XOpenDisplay(nullptr);
    if (!mover) return;
    vcl::SetBackend(&backend);
    vcl::TScreenFrame frame;
    for (int i = 0; i <= ticks; ++i) {
        XWarpPointer(mover, None, DefaultRootWindow(mover), 0, 0, 0, 0, 100 + i * 7 % (w - 200),
                     100 + i * 5 % (h - 200));
        XSync(mover, False);
        const double c0 = ThreadCpuMs();
        const auto t0 = programticks::TClock::now();
        vcl::TDC dc = vcl::GetScreenDC();
        frame.Grab(dc);
        vcl::ReleaseScreenDC(dc);
        backend.Capture().CursorImage();
        backend.Capture().CursorPos();
        const double spentWall = programticks::Ms(programticks::TClock::now() - t0), spentCpu = ThreadCpuMs() - c0;
        frame.Coded();
        if (i == 0) continue;
        cpu.push_back(spentCpu);
        wall.push_back(spentWall);
    }
    vcl::SetBackend(nullptr);
    XCloseDisplay(mover);
}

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
    const vcl::TPoint size = backend->Capture().ScreenSize();
    const int w = size.X, h = size.Y;
    const bool noise = argc > 2 && std::string(argv[2]) == "noise";
    PaintRoot(w, h, noise);

    const programticks::TRun run = programticks::RunTicks(*backend, ticks);

    // The 24-bit conversion of a screen-sized grab, alone.
    std::vector<double> convert;
    for (int i = 0; i < ticks; ++i) {
        TBitmap grab(w, h, TPixelFormat::pf32bit);
        backend->Capture().Grab(grab);
        const auto t0 = programticks::TClock::now();
        grab.SetPixelFormat(TPixelFormat::pf24bit);
        convert.push_back(programticks::Ms(programticks::TClock::now() - t0));
    }

    std::printf("screen %dx%d, %s, %d ticks, quantiser 15, %.0f KB per intra picture\n", run.Width, run.Height,
                noise ? "noise" : "desktop", ticks, static_cast<double>(run.Bytes) / 1024.0 / ticks);
    auto line = [](const char* name, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("  %-8s median %8.3f ms   worst %8.3f ms\n", name, v[v.size() / 2], v.back());
        return v[v.size() / 2];
    };
    double reported = 0;
    for (const programticks::TTick& t : run.Ticks) reported += t.Reported;
    std::printf("  the source reported %.2f %% of the screen per tick as changed, on average\n",
                100.0 * reported / static_cast<double>(run.Ticks.size()));
    std::vector<double> phase[5];
    for (const programticks::TTick& t : run.Ticks) {
        phase[0].push_back(t.Size);
        phase[1].push_back(t.Grab);
        phase[2].push_back(t.Cursor);
        phase[3].push_back(t.Rest);
        phase[4].push_back(t.Total);
    }
    line("size", phase[0]);
    line("grab", phase[1]);
    line("cursor", phase[2]);
    line("rest", phase[3]);
    const double median = line("tick", phase[4]);
    std::sort(convert.begin(), convert.end());
    std::printf("  of the rest, the 24-bit conversion alone: median %.1f ms\n", convert[convert.size() / 2]);
    std::vector<double> cpu, wall;
    CaptureTicks(*backend, w, h, ticks, cpu, wall);
    if (!cpu.empty()) {
        std::printf("the capture alone, %zu ticks, the pointer moving:\n", cpu.size());
        line("cpu", cpu);
        line("wall", wall);
    }
    std::printf("  four ticks a second (250 ms each): %s\n", median < 250.0 ? "hold" : "do not hold");
    return 0;
}
