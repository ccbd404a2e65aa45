// Macroblock reuse on desktop sessions: per session and screen size, the
// time AddFrame takes without reuse, with reuse comparing every pixel
// itself, and with reuse told the changed rectangles, one after the other in
// one run; the ratios say how much the reuse saves. The three streams must
// be the same, byte for byte.
// Also the memory the cache takes at each size.
//   reuse_bench [--ticks N] [--repeat N] [-q SCALE] [--size WxH]... [--session NAME]...
//               [--only off|compare|rects]
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mpeg.h"
#include "sessions.h"

namespace {

// Counts the bytes and keeps a digest of them, 8 at a time so that it costs
// little of the time measured, so that the three streams are seen to be the
// same.
class TDigestStream : public TStream {
public:
    void WriteBuffer(const void* buffer, std::size_t count) override {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            Digest = (Digest ^ w) * 0x100000001B3ull;
        }
        for (; i < count; ++i) Digest = (Digest ^ p[i]) * 0x100000001B3ull;
        Bytes += count;
    }
    std::size_t Bytes = 0;
    std::uint64_t Digest = 0xCBF29CE484222325ull;
};

// CPU time of this thread: what the other loads of a shared machine do to
// the wall clock stays out.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

enum TMode { Off, Compare, Told, Modes };
const char* const ModeNames[Modes] = {"off", "compare", "rects"};

struct TRun {
    double Seconds[Modes] = {};
    std::size_t Bytes[Modes] = {};
    std::uint64_t Digest[Modes] = {};
    long Coded = 0, Macroblocks = 0;  // with rectangles
};

// One mode through the whole session: the session's drawing between the
// pictures stands for the grab, as far as the caches go.
void RunMode(TRun& run, TMode mode, TSession session, int w, int h, int ticks, int quantizer) {
    TDesktopSession s(session, w, h);
    TDigestStream out;
    {
        TMpeg mpeg;
        mpeg.SetReuse(mode != Off);
        mpeg.Init(w, h, quantizer, 1, &out);
        std::vector<TMpegRect> rects;
        for (int t = 0; t < ticks; ++t) {
            s.Next();
            rects.clear();
            for (const TScreenRect& r : s.Changed()) rects.push_back({r.Left, r.Top, r.Right, r.Bottom});
            const double t0 = ThreadSeconds();
            if (mode == Told)
                mpeg.AddFrame(&s.Screen(), rects);
            else
                mpeg.AddFrame(&s.Screen());
            const double t1 = ThreadSeconds();
            // The first tick codes everything in every mode; the session is
            // what follows it.
            if (t > 0) run.Seconds[mode] += t1 - t0;
            if (t > 0 && mode == Told) {
                run.Coded += mpeg.Reuse->Stats.Coded;
                run.Macroblocks += mpeg.Image->MacroblockCount();
            }
            mpeg.AddSkippedFrames(6);
        }
    }
    run.Bytes[mode] = out.Bytes;
    run.Digest[mode] = out.Digest;
}

// With only, that mode alone (for a profiler); the others' figures stay 0.
TRun RunSession(TSession session, int w, int h, int ticks, int quantizer, int only) {
    TRun run;
    for (int m = 0; m < Modes; ++m)
        if (only < 0 || m == only) RunMode(run, static_cast<TMode>(m), session, w, h, ticks, quantizer);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    int ticks = 40, repeat = 3, quantizer = 15, only = -1;
    std::vector<std::pair<int, int>> sizes;
    std::vector<TSession> sessions;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        int w = 0, h = 0;
        if (a == "--ticks" && v) {
            ticks = std::max(2, std::atoi(v));
            ++i;
        } else if (a == "--repeat" && v) {
            repeat = std::max(1, std::atoi(v));
            ++i;
        } else if (a == "--only" && v) {
            for (int m = 0; m < Modes; ++m)
                if (std::strcmp(ModeNames[m], v) == 0) only = m;
            ++i;
        } else if (a == "-q" && v) {
            quantizer = std::clamp(std::atoi(v), 1, 31);
            ++i;
        } else if (a == "--size" && v && std::sscanf(v, "%dx%d", &w, &h) == 2 && w >= 64 && h >= 64 && w <= 4095 &&
                   h <= 4095) {
            sizes.push_back({w, h});
            ++i;
        } else if (a == "--session" && v) {
            bool found = false;
            for (TSession s : AllSessions)
                if (std::strcmp(SessionName(s), v) == 0) {
                    sessions.push_back(s);
                    found = true;
                }
            if (!found) {
                std::fprintf(stderr, "reuse_bench: no session %s\n", v);
                return 2;
            }
            ++i;
        } else {
            std::fprintf(stderr,
                         "usage: reuse_bench [--ticks N] [--repeat N] [-q SCALE] [--size WxH]... [--session NAME]...\n"
                         "                   [--only off|compare|rects]\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {{1920, 1080}, {3840, 2160}};
    if (sessions.empty()) sessions.assign(std::begin(AllSessions), std::end(AllSessions));

    std::printf("AddFrame per picture after the first (CPU time), %d ticks, scale %d, median of %d runs; the ratios are\n"
                "the time without reuse over the time with it (compare: every pixel compared, rects: told\n"
                "the changed rectangles); coded: share of macroblocks coded afresh with rectangles.\n\n",
                ticks, quantizer, repeat);
    std::printf("%-10s %-10s %9s %9s %9s %9s %9s %7s %9s\n", "session", "size", "off ms", "compare", "rects", "compare x",
                "rects x", "coded", "KB/pic");
    for (const auto& [w, h] : sizes) {
        for (TSession session : sessions) {
            std::vector<TRun> runs;
            for (int r = 0; r < repeat; ++r) runs.push_back(RunSession(session, w, h, ticks, quantizer, only));
            double median[Modes];
            for (int m = 0; m < Modes; ++m) {
                std::vector<double> v;
                for (const TRun& r : runs) v.push_back(r.Seconds[m]);
                std::sort(v.begin(), v.end());
                median[m] = v[v.size() / 2];
            }
            for (int m = 1; m < Modes && only < 0; ++m)
                if (runs[0].Bytes[m] != runs[0].Bytes[Off] || runs[0].Digest[m] != runs[0].Digest[Off]) {
                    std::fprintf(stderr, "reuse_bench: %s %dx%d %s: not the stream coded without reuse\n",
                                 SessionName(session), w, h, ModeNames[m]);
                    return 1;
                }
            const double pictures = ticks - 1;
            char size[32];
            std::snprintf(size, sizeof size, "%dx%d", w, h);
            std::printf("%-10s %-10s %9.3f %9.3f %9.3f %9.2f %9.2f %6.1f%% %9.1f\n", SessionName(session), size,
                        1e3 * median[Off] / pictures, 1e3 * median[Compare] / pictures, 1e3 * median[Told] / pictures,
                        median[Off] / median[Compare], median[Off] / median[Told],
                        100.0 * static_cast<double>(runs[0].Coded) / static_cast<double>(runs[0].Macroblocks),
                        static_cast<double>(runs[0].Bytes[Off]) / 1024.0 / ticks);
            std::fflush(stdout);
        }
        TMpegReuse cache;
        cache.Allocate(w, h);
        std::printf("%-10s %-10s cache %.1f MB\n\n", "memory", (std::to_string(w) + "x" + std::to_string(h)).c_str(),
                    static_cast<double>(cache.Bytes()) / (1024.0 * 1024.0));
    }
    return 0;
}
