// portal_tick_bench [TICKS]: the recorder's tick on a Wayland desktop, phase
// by phase (run it inside with-sway.sh):
//   wait     the newest frame taken in from PipeWire (the loop drained)
//   convert  the frame into the grab's bitmap, then to 24 bits
//   encode   one intra picture and six repeats
// Ticks come every 250 ms while the pointer moves, so that the compositor
// sends new frames between them. Prints the median and the worst of each
// phase. It asserts nothing: the figures are for people.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mpeg.h"
#include "portal.h"

namespace {

struct TNull : TStream {
    std::size_t Bytes = 0;
    void WriteBuffer(const void*, std::size_t count) override { Bytes += count; }
};

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Spin(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    QCoreApplication app(argc, argv);
    std::unique_ptr<vcl::ICaptureSource> source = vcl::CreatePortalCapture();
    // A new cast of a still screen may wait for a change (see portalcapture.cpp).
    int n = 0;
    QTimer jiggle;
    QObject::connect(&jiggle, &QTimer::timeout, [&] {
        ++n;
        std::system(("swaymsg -q seat - cursor set " + std::to_string(200 + n * 13 % 800) + " " +
                     std::to_string(150 + n * 7 % 400))
                        .c_str());
    });
    jiggle.start(100);
    using Clock = std::chrono::steady_clock;
    const auto o0 = Clock::now();
    try {
        source->Open();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double openMs = Ms(Clock::now() - o0);
    const vcl::TPoint size = source->ScreenSize();
    TNull out;
    TMpeg mpeg;
    mpeg.Init(size.X, size.Y, 15, 1, &out);
    enum { kWait, kConvert, kEncode, kTotal, kPhases };
    const char* names[kPhases] = {"wait", "convert", "encode", "tick"};
    std::vector<double> t[kPhases];
    for (int i = 0; i < ticks; ++i) {
        Spin(250);  // the timer's interval, frames arriving meanwhile
        const auto t0 = Clock::now();
        const vcl::TPoint now = source->ScreenSize();
        const auto t1 = Clock::now();
        TBitmap bitmap(now.X, now.Y, TPixelFormat::pf32bit);
        source->Grab(bitmap);
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        const auto t2 = Clock::now();
        mpeg.AddFrame(&bitmap);
        mpeg.AddSkippedFrames(6);
        const auto t3 = Clock::now();
        t[kWait].push_back(Ms(t1 - t0));
        t[kConvert].push_back(Ms(t2 - t1));
        t[kEncode].push_back(Ms(t3 - t2));
        t[kTotal].push_back(Ms(t3 - t0));
    }
    source->Close();
    std::printf("wayland %dx%d through the portal, %d ticks, quantiser 15, %.0f KB per intra picture, open %.0f ms\n",
                size.X, size.Y, ticks, static_cast<double>(out.Bytes) / 1024.0 / ticks, openMs);
    for (int p = 0; p < kPhases; ++p) {
        std::vector<double> v = t[p];
        std::sort(v.begin(), v.end());
        std::printf("  %-8s median %7.2f ms   worst %7.2f ms\n", names[p], v[v.size() / 2], v.back());
    }
    return 0;
}
