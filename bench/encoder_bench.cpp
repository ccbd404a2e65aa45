// Per-stage figures of the encoder at 1920x1080 and 3840x2160 on screen-like
// content, and the recorder's tick at 3840x2160 with each stage's share.
//   encoder_bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "content.h"
#include "mpeg.h"
#include "mpegfast.h"
#include "mpegimg.h"

namespace {

// Takes every byte and counts it.
class TNullStream : public TStream {
public:
    // The bytes are dropped and only their number is kept, so the benchmarks time the encoder
    // without the cost of a disk or of a growing buffer.
    void WriteBuffer(const void*, std::size_t count) override { Bytes += count; }
    std::size_t Bytes = 0;
};

// Makes the picture for a size and pixel format at the first request and hands out the same one
// afterwards, so benchmarks that share a size read identical content and making it is never part
// of a timed loop. Callers hold the reference for their whole run.
const TBitmap& Screen(int w, int h, TPixelFormat f) {
    static std::vector<std::unique_ptr<TBitmap>> cache;
    for (const auto& b : cache)
        if (b->Width() == w && b->Height() == h && b->PixelFormat() == f) return *b;
    // The vector holds pointers, so the bitmaps stay where they are when it grows; with bitmaps
    // stored by value, references handed out earlier would dangle.
    cache.push_back(std::make_unique<TBitmap>(MakeContent(w, h, f, TContent::Text, 5)));
    return *cache.back();
}

// The first argument is the width and the second the height; the benchmarks read them back as
// range(0) and range(1).
void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

// Call it after the timed loop, when iterations() is the finished count. kIsRate divides the value
// by the run's time: 100 pictures of 1920x1080 are 207.36 Mpix, shown as 103.68 if they took two
// seconds. The padding of the planes is not counted.
void PixelsPerSecond(benchmark::State& state, int w, int h) {
    state.counters["Mpix/s"] =
        benchmark::Counter(static_cast<double>(w) * h * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
}

// The floor: reading a 24-bit frame's bytes once.
void BM_ReadFrameOnce(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const TBitmap& bmp = Screen(w, h, TPixelFormat::pf24bit);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (int y = 0; y < h; ++y) {
            const auto* p = reinterpret_cast<const std::uint64_t*>(bmp.ScanLine(y));
            // Reads eight bytes a step: a row of 5760 bytes takes 720 steps. Where a row is not a
            // multiple of eight, its last bytes are left out.
            for (std::ptrdiff_t i = 0; i < bmp.RowBytes() / 8; ++i) sum += p[i];
        }
        // Without a use of the sum the compiler could drop the reading loop altogether.
        benchmark::DoNotOptimize(sum);
    }
    PixelsPerSecond(state, w, h);
}
BENCHMARK(BM_ReadFrameOnce)->Apply(Sizes);

void BM_Conversion(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const TBitmap& bmp = Screen(w, h, TPixelFormat::pf24bit);
    TMpegImage image;
    // Sizing comes before the loop, so the figure is for the conversion alone.
    image.SetSize(w, h);
    for (auto _ : state) {
        image.LoadBitmap(&bmp, TPixelFormat::pf24bit);
        // Makes the compiler treat memory as read here, so the writes to the planes cannot be
        // optimised away.
        benchmark::ClobberMemory();
    }
    PixelsPerSecond(state, w, h);
}
BENCHMARK(BM_Conversion)->Apply(Sizes);

// Same picture and same loop as BM_Conversion, so at 1920x1080 the two figures can be compared
// directly.
void BM_ConversionPlain(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const TBitmap& bmp = Screen(w, h, TPixelFormat::pf24bit);
    TMpegImage image;
    image.SetSize(w, h);
    for (auto _ : state) {
        image.LoadBitmapPlain(&bmp, TPixelFormat::pf24bit);
        benchmark::ClobberMemory();
    }
    PixelsPerSecond(state, w, h);
}
BENCHMARK(BM_ConversionPlain)->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The conversion with the row kernel of each tier of the kernel table (SSE2
// has none of its own: its rows are the plain ones).
void BM_ConversionByIsa(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto isa = static_cast<Fast::TIsa>(state.range(2));
    // Tested before any kernel is chosen, since running one the CPU lacks would end the program
    // with an illegal instruction. SkipWithError only marks the run, so the return is needed as
    // well.
    if (!Fast::IsaSupported(isa)) {
        state.SkipWithError("instruction set not supported");
        return;
    }
    state.SetLabel(Fast::IsaName(isa));
    const TBitmap& bmp = Screen(w, h, TPixelFormat::pf24bit);
    TMpegImage image;
    image.SetIsa(isa);
    image.SetSize(w, h);
    for (auto _ : state) {
        image.LoadBitmap(&bmp, TPixelFormat::pf24bit);
        benchmark::ClobberMemory();
    }
    PixelsPerSecond(state, w, h);
}
BENCHMARK(BM_ConversionByIsa)->ArgsProduct({{1920}, {1080}, {0, 2, 3}})->Unit(benchmark::kMillisecond);

// An image whose planes are already filled, for the benchmarks that time the stages after
// conversion. Built before their loops, it keeps conversion out of the figures.
struct TLoaded {
    TMpegImage Image;
    TLoaded(int w, int h) {
        Image.SetSize(w, h);
        Image.LoadBitmap(&Screen(w, h, TPixelFormat::pf24bit), TPixelFormat::pf24bit);
    }
};

// Transform and quantisation of every block of a picture, by instruction set.
void BM_DctQuant(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto isa = static_cast<Fast::TIsa>(state.range(2));
    if (!Fast::IsaSupported(isa)) {
        state.SkipWithError("instruction set not supported");
        return;
    }
    state.SetLabel(Fast::IsaName(isa));
    TLoaded p(w, h);
    const TImageBW &y = p.Image.PlaneY, &cb = p.Image.PlaneCb, &cr = p.Image.PlaneCr;
    // A kernel table of the benchmark's own, filled for the tier under test; the one inside the
    // image is not used here.
    Fast::TKernels k;
    Fast::InitKernels(isa, k);
    alignas(32) std::int16_t a[64], b[64];
    std::uint64_t nz[2];
    for (auto _ : state) {
        // Goes by the padded size, because 1080 lines are 67.5 macroblocks and the last row needs
        // lines below the picture. Stepping to Stride takes the whole stride as picture width, so
        // it must be a multiple of 16.
        for (int my = 0; my < y.PaddedHeight; my += 16)
            for (int mx = 0; mx < y.Stride; mx += 16) {
                const std::uint8_t* t = y.Data + static_cast<std::size_t>(my) * y.Stride + mx;
                // Each call takes two blocks side by side, so three calls cover the six blocks of
                // a macroblock: the upper luma pair, the lower pair eight lines down, then Cb
                // together with Cr. The outputs are overwritten each time.
                k.DctQuant2(t, t + 8, y.Stride, 15, a, b, nz);
                benchmark::DoNotOptimize(a);
                k.DctQuant2(t + 8 * y.Stride, t + 8 * y.Stride + 8, y.Stride, 15, a, b, nz);
                benchmark::DoNotOptimize(a);
                const std::size_t c = static_cast<std::size_t>(my / 2) * cb.Stride + mx / 2;
                k.DctQuant2(cb.Data + c, cr.Data + c, cb.Stride, 15, a, b, nz);
                benchmark::DoNotOptimize(b);
            }
    }
    PixelsPerSecond(state, w, h);
}
BENCHMARK(BM_DctQuant)
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2, 3}})
    ->ArgsProduct({{3840}, {2160}, {3}})
    ->Unit(benchmark::kMillisecond);

// Code lookup and bit writing of a whole picture's levels, made beforehand.
void BM_VlcBits(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int q = static_cast<int>(state.range(2));
    TLoaded p(w, h);
    const TImageBW &y = p.Image.PlaneY, &cb = p.Image.PlaneCb, &cr = p.Image.PlaneCr;
    // Six blocks a macroblock. The filling loop below has no bounds check, so MacroblockCount()
    // must agree with its 16x16 steps over the padded plane, or n would run past both vectors.
    const std::size_t blocks = static_cast<std::size_t>(p.Image.MacroblockCount()) * 6;
    std::vector<std::int16_t> levels(blocks * 64);
    std::vector<std::uint64_t> masks(blocks);
    std::size_t n = 0;
    for (int my = 0; my < y.PaddedHeight; my += 16)
        for (int mx = 0; mx < y.Stride; mx += 16) {
            const std::uint8_t* t = y.Data + static_cast<std::size_t>(my) * y.Stride + mx;
            const std::size_t c = static_cast<std::size_t>(my / 2) * cb.Stride + mx / 2;
            // The first blocks of the three pairs, with their partners in pb. Stored in this
            // order, blocks 0 to 3 of each macroblock are luma, 4 is Cb and 5 is Cr, which Kinds
            // relies on further down.
            const std::uint8_t* pa[3] = {t, t + 8 * y.Stride, cb.Data + c};
            const std::uint8_t* pb[3] = {t + 8, t + 8 * y.Stride + 8, cr.Data + c};
            for (int k = 0; k < 3; ++k, n += 2)
                Fast::DctQuant2(p.Image.Kernels, pa[k], pb[k], k == 2 ? cb.Stride : y.Stride, q, &levels[n * 64],
                                &levels[(n + 1) * 64], &masks[n]);
        }
    TNullStream out;
    auto stream = std::make_unique<TMpegStream>();
    stream->Open(&out);
    static const std::int32_t Kinds[6] = {0, 0, 0, 0, 1, 2};
    for (auto _ : state) {
        stream->WritePictureHeader(false);
        for (std::size_t i = 0; i < blocks; ++i) {
            // Written once a macroblock, ahead of the first of its six blocks.
            if (i % 6 == 0) stream->PutBits(3, 2);
            Fast::WriteLevels(stream.get(), &levels[i * 64], masks[i], Kinds[i % 6]);
        }
    }
    // Bytes still held in the stream must reach out before its count is read below.
    stream->FlushBuffer();
    // The average over all pictures written: 2,048,000 bytes in 10 iterations give 200.
    state.counters["KB/picture"] = static_cast<double>(out.Bytes) / 1024.0 / static_cast<double>(state.iterations());
    PixelsPerSecond(state, w, h);
}
BENCHMARK(BM_VlcBits)->ArgsProduct({{1920}, {1080}, {3, 15}})->ArgsProduct({{3840}, {2160}, {15}})
    ->Unit(benchmark::kMillisecond);

// Times quantisation and coding together on planes converted once beforehand; the same picture is
// coded in each iteration.
void BM_Picture(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int q = static_cast<int>(state.range(2));
    TLoaded p(w, h);
    TNullStream out;
    auto stream = std::make_unique<TMpegStream>();
    stream->Open(&out);
    for (auto _ : state) p.Image.EncodeIntraPicture(q, stream.get());
    PixelsPerSecond(state, w, h);
}
BENCHMARK(BM_Picture)->ArgsProduct({{1920}, {1080}, {3, 15}})->ArgsProduct({{3840}, {2160}, {15}})
    ->Unit(benchmark::kMillisecond);

// No bitmap is loaded, since only the macroblock count is needed. The time is for six pictures: 12
// microseconds mean 2 for each.
void BM_SkippedPictures(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    TMpegImage image;
    image.SetSize(w, h);
    TNullStream out;
    auto stream = std::make_unique<TMpegStream>();
    stream->Open(&out);
    for (auto _ : state) stream->WriteSkippedPictures(image.MacroblockCount(), 6);
    state.SetLabel("6 pictures");
}
BENCHMARK(BM_SkippedPictures)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

// One recorder tick at 3840x2160 on a prepared screen: the grab (a copy of the
// 32-bit screen into a new bitmap), the bitmap set to 24 bits, then one intra
// and six skipped pictures. The shares of the stages are printed as counters.
// With MSV_BENCH_RAW set, the screen is its first 1920x1080 frame, four times.
const TBitmap& TickScreen() {
    // Built once, on first use, and shared by the runs with either quantiser argument.
    static const TBitmap screen = [] {
        const int w = 3840, h = 2160;
        TBitmap s = MakeContent(w, h, TPixelFormat::pf32bit, TContent::Text, 5);
        const char* path = std::getenv("MSV_BENCH_RAW");
        std::FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
        // A variable that is not set and a file that cannot be opened both end here with the
        // synthetic screen; a file shorter than one frame keeps it too.
        if (f == nullptr) return s;
        std::vector<std::uint8_t> frame(1920u * 1080u * 3u);
        if (std::fread(frame.data(), 1, frame.size(), f) == frame.size())
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // The remainders repeat the frame in each quarter: pixel (2000, 1100) is taken
                    // from (80, 20), at byte (20 * 1920 + 80) * 3 = 115440.
                    const std::uint8_t* p = &frame[(static_cast<std::size_t>(y % 1080) * 1920 + x % 1920) * 3];
                    // The file has blue first, while SetPixel is given red in the high byte: bytes
                    // 0x10, 0x20, 0x30 become 0x302010.
                    s.SetPixel(x, y, (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]);
                }
        std::fclose(f);
        return s;
    }();
    return screen;
}

void BM_Tick4K(benchmark::State& state) {
    const int w = 3840, h = 2160;
    const TBitmap& screen = TickScreen();
    state.SetLabel(std::getenv("MSV_BENCH_RAW") != nullptr ? "screen from MSV_BENCH_RAW" : "synthetic text");
    TNullStream out;
    TMpeg mpeg;
    mpeg.Init(w, h, static_cast<int>(state.range(0)), 1, &out);
    using Clock = std::chrono::steady_clock;
    double grab = 0, format = 0, frame = 0, skipped = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Made inside the timed part, so allocating the bitmap counts towards the grab. It is
        // freed after t4, which shows in the benchmark's time but in none of the shares.
        TBitmap bitmap(w, h, TPixelFormat::pf32bit);
        for (int y = 0; y < h; ++y)
            std::memcpy(bitmap.ScanLine(y), screen.ScanLine(y), static_cast<std::size_t>(screen.RowBytes()));
        const auto t1 = Clock::now();
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        const auto t2 = Clock::now();
        mpeg.AddFrame(&bitmap);
        const auto t3 = Clock::now();
        mpeg.AddSkippedFrames(6);
        const auto t4 = Clock::now();
        grab += std::chrono::duration<double>(t1 - t0).count();
        format += std::chrono::duration<double>(t2 - t1).count();
        frame += std::chrono::duration<double>(t3 - t2).count();
        skipped += std::chrono::duration<double>(t4 - t3).count();
    }
    // The shares are of the four stages' sum, not of the benchmark's own time, so they add up to
    // 100: stages of 2, 3, 14 and 1 ms give 10, 15, 70 and 5.
    const double total = grab + format + frame + skipped;
    state.counters["grab%"] = 100 * grab / total;
    state.counters["to24bit%"] = 100 * format / total;
    state.counters["AddFrame%"] = 100 * frame / total;
    state.counters["skipped%"] = 100 * skipped / total;
}
BENCHMARK(BM_Tick4K)->Arg(15)->Arg(3)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false)
    ->ComputeStatistics("median", [](const std::vector<double>& v) {
        std::vector<double> s(v);
        std::sort(s.begin(), s.end());
        // The middle of the sorted values: five repetitions give index 2, the third smallest, so
        // one slow run does not shift it. An even number would give the upper of the two middle
        // values.
        return s[s.size() / 2];
    });

// The share of conversion and coding inside AddFrame at 3840x2160.
void BM_AddFrameStages4K(benchmark::State& state) {
    const int w = 3840, h = 2160;
    const TBitmap& bmp = Screen(w, h, TPixelFormat::pf24bit);
    TMpegImage image;
    image.SetSize(w, h);
    TNullStream out;
    auto stream = std::make_unique<TMpegStream>();
    stream->Open(&out);
    using Clock = std::chrono::steady_clock;
    double conv = 0, code = 0;
    for (auto _ : state) {
        // Conversion and coding are called directly here, which lets the clock be read between
        // them.
        const auto t0 = Clock::now();
        image.LoadBitmap(&bmp, TPixelFormat::pf24bit);
        const auto t1 = Clock::now();
        image.EncodeIntraPicture(15, stream.get());
        const auto t2 = Clock::now();
        conv += std::chrono::duration<double>(t1 - t0).count();
        code += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["conversion%"] = 100 * conv / (conv + code);
    state.counters["coding%"] = 100 * code / (conv + code);
}
BENCHMARK(BM_AddFrameStages4K)->Unit(benchmark::kMillisecond);

// AddFrame on frames of a raw 1920x1080 bgr24 file (say the screen or photo
// frames that vs_ffmpeg.sh makes), named by MSV_BENCH_RAW; the frames are
// taken in turn, so that each picture differs from the last.
void BM_AddFrameRaw(benchmark::State& state) {
    const char* path = std::getenv("MSV_BENCH_RAW");
    if (path == nullptr) {
        state.SkipWithError("set MSV_BENCH_RAW to a raw 1920x1080 bgr24 file");
        return;
    }
    const int w = 1920, h = 1080;
    const std::size_t frameBytes = static_cast<std::size_t>(w) * h * 3;
    std::vector<TBitmap> frames;
    if (std::FILE* f = std::fopen(path, "rb")) {
        std::vector<std::uint8_t> buf(frameBytes);
        // The count is tested first, so nothing is read after the sixteenth frame; that limits the
        // bitmaps to about 100 MB. An incomplete frame at the end of the file is dropped.
        while (frames.size() < 16 && std::fread(buf.data(), 1, frameBytes, f) == frameBytes) {
            frames.emplace_back(w, h, TPixelFormat::pf24bit);
            for (int y = 0; y < h; ++y)
                std::memcpy(frames.back().ScanLine(y), buf.data() + static_cast<std::size_t>(y) * w * 3,
                            static_cast<std::size_t>(w) * 3);
        }
        std::fclose(f);
    }
    // Also reached when the file could not be opened. It keeps the remainder in the loop below
    // from dividing by zero.
    if (frames.empty()) {
        state.SkipWithError("no whole frame in MSV_BENCH_RAW");
        return;
    }
    TNullStream out;
    TMpeg mpeg;
    mpeg.Init(w, h, static_cast<int>(state.range(0)), 1, &out);
    std::size_t i = 0;
    // Wraps round: with 16 frames, the seventeenth picture is the first frame again. All reading
    // was done before the loop, so no file access is timed.
    for (auto _ : state) mpeg.AddFrame(&frames[i++ % frames.size()]);
    state.counters["KB/picture"] = static_cast<double>(out.Bytes) / 1024.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AddFrameRaw)->Arg(3)->Arg(15)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::printf("transform and quantisation: %s (best on this CPU)\n", Fast::IsaName(Fast::BestIsa()));
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the arguments the library knows, so any left over is a mistake, and
    // the program stops before running anything.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
