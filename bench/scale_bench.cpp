// The scaler of screens beyond 4095 pixels: each tier on the screens it
// scales, and the recorder's tick on a 5120x2880 screen, scaled to the
// recording's size (and, for comparison, halved), with each stage's share.
//   scale_bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "content.h"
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

const Fast::TIsa kTiers[] = {Fast::TIsa::Portable, Fast::TIsa::Sse2, Fast::TIsa::Sse41, Fast::TIsa::Avx2,
                             Fast::TIsa::Neon};

// args: screen width, height, tier (index into kTiers)
void BM_Scale(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const Fast::TIsa isa = kTiers[state.range(2)];
    if (!Fast::IsaSupported(isa)) {
        state.SkipWithError("tier not on this CPU");
        return;
    }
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
BENCHMARK(BM_Scale)
    ->ArgsProduct({{5120}, {2880}, {0, 1, 3, 4}})
    ->ArgsProduct({{5120}, {1440}, {0, 3}})
    ->ArgsProduct({{7680}, {2160}, {3}})
    ->ArgsProduct({{8192}, {8192}, {3}})
    ->Unit(benchmark::kMillisecond);

void BM_Plan(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MakeScalePlan(5120, 2880, 4095, 2303));
}
BENCHMARK(BM_Plan)->Unit(benchmark::kMicrosecond);

// The tick as the recorder runs it on a 5120x2880 screen once the grab is in
// memory: a new bitmap filled with the screen, the plan, the scaling, one
// intra and six skipped pictures. arg: 0 the recording's size, 1 halved.
void BM_Tick5K(benchmark::State& state) {
    const int w = 5120, h = 2880;
    const bool halved = state.range(0) == 1;
    const TPictureSize to = halved ? TPictureSize{w / 2, h / 2} : RecordedSize(w, h);
    const TBitmap& screen = Screen(w, h);
    TNullStream out;
    TMpeg mpeg;
    mpeg.Init(to.Width, to.Height, 15, 1, &out);
    using Clock = std::chrono::steady_clock;
    double grab = 0, scale = 0, frame = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        TBitmap bitmap(w, h, TPixelFormat::pf32bit);
        for (int y = 0; y < h; ++y)
            std::memcpy(bitmap.ScanLine(y), screen.ScanLine(y), static_cast<std::size_t>(screen.RowBytes()));
        const auto t1 = Clock::now();
        TBitmap scaled;
        ScaleBitmap(bitmap, scaled, MakeScalePlan(w, h, to.Width, to.Height));
        const auto t2 = Clock::now();
        mpeg.AddFrame(&scaled);
        mpeg.AddSkippedFrames(6);
        const auto t3 = Clock::now();
        grab += std::chrono::duration<double>(t1 - t0).count();
        scale += std::chrono::duration<double>(t2 - t1).count();
        frame += std::chrono::duration<double>(t3 - t2).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.SetLabel(std::to_string(to.Width) + "x" + std::to_string(to.Height));
    state.counters["grab_ms"] = 1000 * grab / n;
    state.counters["scale_ms"] = 1000 * scale / n;
    state.counters["code_ms"] = 1000 * frame / n;
    state.counters["KB"] = static_cast<double>(out.Bytes) / 1024 / n;
}
BENCHMARK(BM_Tick5K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
