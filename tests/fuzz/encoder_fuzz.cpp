// The encoder's public operations in any order the input says: Init with any
// size, scale and rate index (also invalid ones, and again after success),
// AddFrame with bitmaps of the right or a wrong size and of every pixel
// format, AddSkippedFrames with small counts, and an output that fails at the
// writes the input picks. Every refusal must carry its fixed message and
// change nothing; writes that went through must form the start of a stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input.h"
#include "mpeg.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

const std::string kInitFailed = "Corvexa initialization failed.\rCheck the input parameters.";

// Fails the writes whose number has its bit set in FailMask (bit 0 the first),
// as a full disk would: nothing of a failed write stays.
class TFlakyStream : public TStream {
public:
    void WriteBuffer(const void* buffer, std::size_t count) override {
        const int n = Writes++;
        if (Faults && n < 64 && ((FailMask >> n) & 1) != 0) {
            if (FirstFailed < 0) FirstFailed = n;
            throw EWriteError("Stream write error");
        }
        Check(count >= 1 && count <= 4096);
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        Bytes.insert(Bytes.end(), p, p + count);
    }
    std::uint64_t FailMask = 0;
    bool Faults = true;  // false: the reference run, in which nothing fails
    int Writes = 0;
    int FirstFailed = -1;
    std::vector<std::uint8_t> Bytes;
};

TPixelFormat Format(int n) {
    switch (n % 3) {
        case 0: return TPixelFormat::pf24bit;
        case 1: return TPixelFormat::pf32bit;
        default: return TPixelFormat::pf16bit;
    }
}

int Dimension(TFuzzInput& in) {
    switch (in.Byte() % 8) {
        case 0: return in.Range(-5, 0);
        case 1: return in.Range(4090, 4100);
        default: return in.Range(1, 300);
    }
}

// One run of the program in the input; the same input gives the same calls
// whether or not writes fail.
void Run(const std::uint8_t* data, std::size_t size, TFlakyStream& out) {
    TFuzzInput in(data, size);
    out.FailMask = (std::uint64_t{in.U32()} << 32) | in.U32();
    bool initialized = false;
    int width = 0, height = 0;
    long long pictures = 0;
    // Pixels larger than this per input are refused, to keep runs quick.
    long long pixelBudget = 100000;
    {
        // Owned by hand: its destructor may throw, which unique_ptr cannot pass on.
        TMpeg* mpeg = new TMpeg;
        for (int op = 0; op < 24 && !in.Empty(); ++op) {
            switch (in.Byte() % 4) {
                case 0: {  // Init
                    int w = Dimension(in), h = Dimension(in);
                    if (w > 0 && h > 0 && w < 4096 && h < 4096 && static_cast<long long>(w) * h > 90000)
                        w = 300, h = 300;
                    const int scale = in.Range(0, 40);
                    const auto rate = in.Byte();
                    const bool null = in.Byte() == 0xFF;
                    const bool valid = w >= 1 && w <= 4095 && h >= 1 && h <= 4095 && scale >= 1 && scale <= 31 &&
                                       rate <= 7 && !null && !initialized;
                    const std::size_t before = out.Bytes.size();
                    try {
                        mpeg->Init(w, h, scale, rate, null ? nullptr : &out);
                        Check(valid);
                        initialized = true;
                        width = w;
                        height = h;
                    } catch (const Exception& e) {
                        Check(!valid && e.Message == kInitFailed);
                        Check(mpeg->Initialized == initialized);
                    }
                    // Init only fills the writer's buffer.
                    Check(out.Bytes.size() == before);
                    break;
                }
                case 1: {  // AddFrame
                    int w = width, h = height;
                    const int how = in.Byte() % 6;
                    if (how == 4) w = in.Range(0, 300);
                    if (how == 5) h = in.Range(0, 300);
                    if (!initialized && how < 4) w = in.Range(0, 64), h = in.Range(0, 64);
                    const TPixelFormat f = Format(in.Byte());
                    const long long pixels = static_cast<long long>(w) * h;
                    if (pixels > pixelBudget) break;
                    pixelBudget -= pixels;
                    TBitmap bitmap(w, h, f);
                    // Pixels from the input, repeated to fill the picture.
                    const std::size_t n = std::min<std::size_t>(in.Left(), 256);
                    if (n > 0) {
                        const std::uint8_t* src = in.Here();
                        std::size_t k = 0;
                        for (int y = 0; y < bitmap.Height(); ++y) {
                            std::uint8_t* row = bitmap.ScanLine(y);
                            for (std::ptrdiff_t i = 0; i < bitmap.RowBytes(); ++i) row[i] = src[k++ % n];
                        }
                        for (std::size_t i = 0; i < n / 2; ++i) in.Byte();
                    }
                    const std::int32_t frames = mpeg->FrameCount;
                    try {
                        mpeg->AddFrame(&bitmap);
                        Check(initialized && w == width && h == height && f != TPixelFormat::pf16bit);
                        Check(mpeg->FrameCount == frames + 1);
                        ++pictures;
                    } catch (const EWriteError&) {
                        Check(initialized);
                    } catch (const Exception& e) {
                        if (!initialized) Check(e.Message == "Corvexa not initialized");
                        else if (w != width || h != height) Check(e.Message == "Corvexa: Bitmap has different size");
                        else Check(e.Message == "Corvexa: Bitmap must be 24 or 32 bit");
                        Check(mpeg->FrameCount == frames);
                    }
                    break;
                }
                case 2: {  // AddSkippedFrames, only after a successful Init
                    if (!initialized) break;
                    const int count = in.Range(-3, 40);
                    const std::int32_t frames = mpeg->FrameCount;
                    try {
                        mpeg->AddSkippedFrames(count);
                        Check(mpeg->FrameCount == frames + count);
                        if (count > 0) pictures += count;
                    } catch (const EWriteError&) {
                    }
                    break;
                }
                case 3:  // the output recovers, or fails from here on
                    out.FailMask = in.Bool() ? 0 : ~std::uint64_t{0};
                    break;
            }
        }
        try {
            delete mpeg;
        } catch (const EWriteError&) {
        }
    }
    // Whatever went through is the start of a stream: the sequence header
    // first, then only what the encoder writes (the 20 bytes of Init at least,
    // unless a write failed).
    if (!out.Bytes.empty()) {
        Check(out.Bytes.size() >= 4);
        Check(out.Bytes[0] == 0 && out.Bytes[1] == 0 && out.Bytes[2] == 1 && out.Bytes[3] == 0xB3);
    }
    if (initialized && (out.FailMask == 0 || !out.Faults)) Check(out.Bytes.size() >= 20);
    (void)pictures;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFlakyStream ref, faulty;
    ref.Faults = false;
    Run(data, size, ref);
    Run(data, size, faulty);
    if (faulty.FirstFailed < 0) {
        Check(faulty.Bytes == ref.Bytes);
        return 0;
    }
    // Everything before the first failed write, and that buffer itself once a
    // later call retried it, is what the run without faults wrote.
    const std::size_t same = std::min<std::size_t>(faulty.Bytes.size(), std::size_t{4096} * (faulty.FirstFailed + 1));
    Check(faulty.Bytes.size() >= std::size_t{4096} * faulty.FirstFailed);
    Check(ref.Bytes.size() >= same);
    Check(same == 0 || std::memcmp(faulty.Bytes.data(), ref.Bytes.data(), same) == 0);
    return 0;
}
