// The scaler of screens beyond 4095 pixels: each tier on the screens it
// scales, and the recorder's tick on a 5120x2880 screen, scaled to the
// recording's size (and, for comparison, halved), with each stage's time.
//   scale_bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "content.h"
#include "cputiers.h"
#include "mpeg.h"
#include "scale.h"

namespace {

class TNullStream : public TStream {
public:
    void WriteBuffer(const void*, std::size_t count) override { Bytes += count; }
    std::size_t Bytes = 0;
};

const TBitmap& Screen(int w, int h) {
    static std::vector<std::unique_ptr<TBitmap>> cache;
    for (const auto& b : cache)
        if (b->Width() == w && b->Height() == h) return *b;
    cache.push_back(std::make_unique<TBitmap>(MakeContent(w, h, TPixelFormat::pf32bit, TContent::Text, 5)));
    return *cache.back();
}

// args: screen width, height, tier (a Fast::TIsa)
void BM_Scale(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const Fast::TIsa isa = static_cast<Fast::TIsa>(state.range(2));
    const TPictureSize to = RecordedSize(w, h);
    const TBitmap& src = Screen(w, h);
    const TScalePlan plan = MakeScalePlan(w, h, to.Width, to.Height);
    TBitmap dst;
    for (auto _ : state) {
        ScaleBitmap(src, dst, plan, ScaleKernelsOf(isa));
        benchmark::DoNotOptimize(dst.ScanLine(0));
    }
    state.SetLabel(std::string(Fast::IsaName(isa)) + " to " + std::to_string(to.Width) + "x" + std::to_string(to.Height));
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(w) * h * static_cast<double>(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}
// Every tier of this CPU with entries of its own at 5K; the best at the other sizes.
void ScaleArgs(benchmark::internal::Benchmark* b) {
    for (Fast::TIsa isa : Fast::Tiers())
        if (Fast::IsaSupported(isa) && isa != Fast::TIsa::Sse41) b->Args({5120, 2880, static_cast<int>(isa)});
    const int best = static_cast<int>(Fast::BestIsa());
    b->Args({5120, 1440, 0})->Args({5120, 1440, best})->Args({7680, 2160, best})->Args({8192, 8192, best});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Scale)->Apply(ScaleArgs);

void BM_Plan(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MakeScalePlan(5120, 2880, 4095, 2303));
}
BENCHMARK(BM_Plan)->Unit(benchmark::kMicrosecond);

// The tick as the recorder runs it on a 5120x2880 screen that changed all
// over: the kept grab filled with the screen, the kept picture scaled again
// as a whole, one intra and six skipped pictures. arg: 0 the recording's
// size, 1 halved.
void BM_Tick5K(benchmark::State& state) {
    const int w = 5120, h = 2880;
    const bool halved = state.range(0) == 1;
    const TPictureSize to = halved ? TPictureSize{w / 2, h / 2} : RecordedSize(w, h);
    const TBitmap& screen = Screen(w, h);
    TNullStream out;
    TMpeg mpeg;
    mpeg.Init(to.Width, to.Height, 15, 1, &out);
    TBitmap grab(w, h, TPixelFormat::pf32bit);
    TScaledScreen picture;
    const vcl::TCursorImage noCursor;
    using Clock = std::chrono::steady_clock;
    double copy = 0, scale = 0, frame = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int y = 0; y < h; ++y)
            std::memcpy(grab.ScanLine(y), screen.ScanLine(y), static_cast<std::size_t>(screen.RowBytes()));
        const auto t1 = Clock::now();
        picture.Update(grab, {}, true, to, {0, 0}, noCursor);
        const auto t2 = Clock::now();
        mpeg.AddFrame(picture.Picture());
        mpeg.AddSkippedFrames(6);
        const auto t3 = Clock::now();
        copy += std::chrono::duration<double>(t1 - t0).count();
        scale += std::chrono::duration<double>(t2 - t1).count();
        frame += std::chrono::duration<double>(t3 - t2).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.SetLabel(std::to_string(to.Width) + "x" + std::to_string(to.Height));
    state.counters["grab_ms"] = 1000 * copy / n;
    state.counters["scale_ms"] = 1000 * scale / n;
    state.counters["code_ms"] = 1000 * frame / n;
    state.counters["KB"] = static_cast<double>(out.Bytes) / 1024 / n;
}
BENCHMARK(BM_Tick5K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
