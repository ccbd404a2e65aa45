// Any bytes into the BMP reader: it either refuses them with EBmpError or
// gives a bitmap of the size and format the headers say, whose every row it
// could read from the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bmpread.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

std::uint32_t U32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TBitmap bitmap(3, 2, TPixelFormat::pf16bit);
    try {
        ReadBmp(data, size, bitmap);
    } catch (const EBmpError& e) {
        Check(e.Message.size() > 0);
        // A refused file leaves the bitmap alone.
        Check(bitmap.Width() == 3 && bitmap.Height() == 2 && bitmap.PixelFormat() == TPixelFormat::pf16bit);
        return 0;
    }
    // Accepted: the headers were there and say this size and depth.
    Check(size >= 54);
    const auto width = static_cast<std::int32_t>(U32(data + 18));
    const auto height = static_cast<std::int32_t>(U32(data + 22));
    const unsigned bits = data[28] | (data[29] << 8);
    Check(bitmap.Width() == width);
    Check(bitmap.Height() == (height < 0 ? -static_cast<std::int64_t>(height) : height));
    Check(bitmap.PixelFormat() == (bits == 24 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit));
    // Every pixel readable; the unread fourth byte is 0.
    std::uint32_t sum = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            sum += bitmap.Pixel(x, y);
            if (bits == 32) Check(row[4 * x + 3] == 0);
        }
    }
    volatile std::uint32_t keep = sum;
    (void)keep;
    return 0;
}
