// A recording whose output fails at its k-th write, for every k the recording
// makes: what went out before stays as it was, the failed buffer is kept and
// retried, the calls after the fault go on writing pictures, and ffprobe
// decodes the result.
#include <cstring>
#include <set>

#include "relutil.h"

namespace {

// Writes to memory; attempts From .. From + Count - 1 (counted from 1) throw,
// as a file stream on a full disk does, and leave nothing behind.
class TFaultyStream : public TStream {
public:
    void WriteBuffer(const void* buffer, std::size_t count) override {
        ++Attempts;
        if (Attempts >= From && Attempts < From + Count) throw EWriteError("Stream write error");
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        Bytes.insert(Bytes.end(), p, p + count);
        Sizes.push_back(count);
    }
    int From = 0, Count = 0;
    int Attempts = 0;
    std::vector<std::uint8_t> Bytes;
    std::vector<std::size_t> Sizes;
};

constexpr int kWidth = 128, kHeight = 96, kTicks = 60, kScale = 4;

// Every third tick a noisy picture of several buffers, the others nearly flat
// ones of a few hundred bytes, so that faults land in I pictures, in skipped
// pictures and in group headers.
void Paint(TBitmap& b, int tick) {
    std::uint32_t seed = 2463534242u + static_cast<std::uint32_t>(tick) * 7919u;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const std::uint32_t flat = 0x203040u + static_cast<std::uint32_t>(tick) * 0x030201u;
            b.SetPixel(x, y, tick % 3 == 0 ? (seed & 0xFFFFFFu) : flat);
        }
}

struct TCall {
    bool Frame;      // AddFrame, else AddSkippedFrames(6)
    int Pictures;    // pictures the call writes
    bool Threw = false;
};

struct TOutcome {
    std::vector<std::uint8_t> Bytes;
    std::vector<TCall> Calls;
    int Failures = 0;         // exceptions that reached the caller
    bool TeardownThrew = false;
    std::set<std::string> Messages;
};

// The recorder's pattern: per tick AddFrame then AddSkippedFrames(6); a call
// that throws is simply followed by the next one, as the next timer tick does.
TOutcome Record(int failFrom, int failCount) {
    TFaultyStream out;
    out.From = failFrom;
    out.Count = failCount;
    TOutcome o;
    TBitmap bitmap(kWidth, kHeight, TPixelFormat::pf24bit);
    auto call = [&](bool frame, auto&& f) {
        TCall c{frame, frame ? 1 : 6};
        try {
            f();
        } catch (const Exception& e) {
            c.Threw = true;
            ++o.Failures;
            o.Messages.insert(e.Message);
        }
        o.Calls.push_back(c);
    };
    {
        // Owned by hand: its destructor may throw, which unique_ptr cannot pass on.
        TMpeg* mpeg = new TMpeg;
        mpeg->Init(kWidth, kHeight, kScale, 1, &out);
        for (int t = 0; t < kTicks; ++t) {
            Paint(bitmap, t);
            call(true, [&] { mpeg->AddFrame(&bitmap); });
            call(false, [&] { mpeg->AddSkippedFrames(6); });
        }
        try {
            delete mpeg;
        } catch (const Exception& e) {
            o.TeardownThrew = true;
            ++o.Failures;
            o.Messages.insert(e.Message);
        }
    }
    o.Bytes = out.Bytes;
    return o;
}

TEST(WriteFailure, EveryWriteOfARecordingFailsOnceOrSeveralTimes) {
    const TOutcome ref = Record(0, 0);
    ASSERT_EQ(ref.Failures, 0);
    const int refPictures = static_cast<int>(rel::StartCodes(ref.Bytes, 0x00).size());
    ASSERT_EQ(refPictures, 7 * kTicks);
    const int writes = static_cast<int>((ref.Bytes.size() + 4095) / 4096);
    ASSERT_GT(writes, 50) << "the recording is too small to test many faults";

    const bool probe = rel::HaveFfprobe();
    if (!probe) std::printf("ffprobe not found: the decoded results are not checked\n");
    char dirTemplate[] = "/tmp/msv-writefail-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;

    int injected = 0, reached = 0, recovered = 0, inFrames = 0, inSkipped = 0, atTeardown = 0;
    long minDecoded = -1;
    for (int k = 1; k <= writes; ++k) {
        // One, two or three failing writes in a row: a disk that stays full for
        // a tick or two.
        const int count = 1 + k % 3;
        SCOPED_TRACE("fault at write " + std::to_string(k) + " for " + std::to_string(count) + " writes");
        const TOutcome o = Record(k, count);
        injected += count;
        ASSERT_GE(o.Failures, 1);
        ASSERT_LE(o.Failures, count) << "a failing write reaches the caller once at most";
        EXPECT_EQ(o.Messages, std::set<std::string>{"Stream write error"});

        if (o.TeardownThrew) {
            // The faults outlasted the recording: what went out is a prefix of
            // whole buffers; the buffers still held at teardown are lost.
            ASSERT_EQ(o.Bytes.size() % 4096, 0u);
            ASSERT_LE(o.Bytes.size(), ref.Bytes.size());
            ASSERT_EQ(0, std::memcmp(o.Bytes.data(), ref.Bytes.data(), o.Bytes.size()));
        } else {
            // Each failing write reached one caller, and the failed buffer was
            // retried by a later call and went out whole.
            EXPECT_EQ(o.Failures, count);
            const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(k) * 4096, ref.Bytes.size());
            ASSERT_GE(o.Bytes.size(), keep);
            ASSERT_EQ(0, std::memcmp(o.Bytes.data(), ref.Bytes.data(), keep)) << "bytes before the fault changed";
        }

        // Every call that did not throw wrote its pictures; of the first call
        // that threw, the pictures begun before the fault are in the file.
        int whole = 0, firstThrown = -1;
        for (std::size_t i = 0; i < o.Calls.size(); ++i) {
            if (!o.Calls[i].Threw) whole += o.Calls[i].Pictures;
            else if (firstThrown < 0) firstThrown = static_cast<int>(i);
        }
        const int pictures = static_cast<int>(rel::StartCodes(o.Bytes, 0x00).size());
        if (firstThrown >= 0) {
            (o.Calls[firstThrown].Frame ? inFrames : inSkipped)++;
            EXPECT_GE(pictures, whole);
            EXPECT_LE(pictures, whole + o.Calls[firstThrown].Pictures);
        } else {
            ++atTeardown;
            EXPECT_LE(pictures, refPictures);
        }
        reached += o.Failures;
        if (!o.TeardownThrew) ++recovered;

        if (probe) {
            const std::string file = dir + "/k" + std::to_string(k) + ".mpg";
            rel::WriteFile(file, o.Bytes);
            const rel::TProbe p = rel::ProbeFrames(file);
            ASSERT_FALSE(p.Run.Crashed()) << "ffprobe crashed";
            ASSERT_EQ(p.Run.Code(), 0);
            // A picture cut by the fault may be dropped or shown concealed.
            EXPECT_GE(p.Frames, std::min(whole, pictures) - 1);
            EXPECT_LE(p.Frames, refPictures);
            if (minDecoded < 0 || p.Frames < minDecoded) minDecoded = p.Frames;
            std::filesystem::remove(file);
        }
    }
    std::filesystem::remove_all(dir);
    // The pattern of the pictures puts faults in every kind of call.
    EXPECT_GT(inFrames, 0);
    EXPECT_GT(inSkipped, 0);
    EXPECT_GE(atTeardown, 1) << "the last write, at teardown, failed too";
    std::printf("write faults: %d recordings of %d pictures (%d writes each), %d failing writes injected, "
                "%d exceptions reached the caller; %d recordings wrote every buffer in the end, in %d the "
                "faults outlasted the recording; first fault in AddFrame %d, in AddSkippedFrames %d, at "
                "teardown %d; fewest pictures decoded %ld of %d\n",
                writes, refPictures, writes, injected, reached, recovered, writes - recovered, inFrames, inSkipped,
                atTeardown, minDecoded, refPictures);
}

}  // namespace
