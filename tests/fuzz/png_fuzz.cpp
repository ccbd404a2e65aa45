// Any bytes into the PNG reader: it either refuses them with EPngError,
// leaving the bitmap alone, or gives a bitmap of a size the encoder takes,
// 24 bits for RGB and 32 for RGBA, every row readable, the fourth byte 0.
// Run with -rss_limit_mb below what a picture beyond that size would need,
// so that a claim the reader believes fails the run.
#include <cstdint>
#include <cstdlib>

#include "picturesize.h"
#include "pngread.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TBitmap bitmap(3, 2, TPixelFormat::pf16bit);
    try {
        ReadPng(data, size, bitmap);
    } catch (const EPngError& e) {
        Check(!e.Message.empty());
        Check(bitmap.Width() == 3 && bitmap.Height() == 2 && bitmap.PixelFormat() == TPixelFormat::pf16bit);
        return 0;
    }
    Check(PictureSizeFits(bitmap.Width(), bitmap.Height()));
    // The colour type is byte 25 of the file, in its IHDR.
    Check(size > 33 && (data[25] == 2 || data[25] == 6));
    const bool alpha = data[25] == 6;
    Check(bitmap.PixelFormat() == (alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit));
    std::uint32_t sum = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            sum += bitmap.Pixel(x, y);
            if (alpha) Check(row[4 * x + 3] == 0);
        }
    }
    volatile std::uint32_t keep = sum;
    (void)keep;
    return 0;
}
