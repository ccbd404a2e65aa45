#include "graphics.h"

#include <algorithm>
#include <cstring>

int BytesPerPixel(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf16bit: return 2;
        case TPixelFormat::pf24bit: return 3;
        case TPixelFormat::pf32bit: return 4;
    }
    return 4;
}

// Five 24-bit pixels take 15 bytes: 15 + 3 = 18, and clearing the low two bits gives 16. The width
// is widened first so that the product is not computed in int.
static std::ptrdiff_t RowBytesOf(int width, TPixelFormat format) {
    return (static_cast<std::ptrdiff_t>(width) * BytesPerPixel(format) + 3) & ~std::ptrdiff_t{3};
}

TBitmap::TBitmap(int width, int height, TPixelFormat format) : FFormat(format) { SetSize(width, height); }

TBitmap::TBitmap(const TBitmap& other)
    : FWidth(other.FWidth), FHeight(other.FHeight), FFormat(other.FFormat), FRowBytes(other.FRowBytes) {
    if (!other.FPixels) return;
    const std::size_t bytes = static_cast<std::size_t>(FRowBytes) * FHeight;
    FPixels = AllocateZeroed(bytes, true);
    std::memcpy(FPixels.get(), other.FPixels.get(), bytes);
}

TBitmap& TBitmap::operator=(const TBitmap& other) {
    if (this != &other) *this = TBitmap(other);
    return *this;
}

void TBitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    const std::ptrdiff_t rowBytes = RowBytesOf(width, FFormat);
    // The old pixels go first, so that two screens are never held at once;
    // when the new ones find no room the bitmap is left empty.
    FPixels.reset();
    FWidth = FHeight = 0;
    FRowBytes = 0;
    FPixels = AllocateZeroed(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height), true);
    FWidth = width;
    FHeight = height;
    FRowBytes = rowBytes;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format != FFormat) Reformat(format);
}

void TBitmap::Reformat(TPixelFormat format) {
    TBitmap converted(FWidth, FHeight, format);
    if (FFormat == TPixelFormat::pf32bit && format == TPixelFormat::pf24bit) {
        // Each grab of the recorder comes this way: the first three bytes of
        // every four, written four at a time (the fourth is overwritten by the
        // next pixel; the row's last pixel goes byte by byte).
        for (int y = 0; y < FHeight; ++y) {
            const std::uint8_t* s = ScanLine(y);
            std::uint8_t* d = converted.ScanLine(y);
            int x = 0;
            // At width 4 a row is 12 bytes and the last pixel starts at 9; four bytes there would
            // run past the row.
            for (; x + 1 < FWidth; ++x, s += 4, d += 3) std::memcpy(d, s, 4);
            for (; x < FWidth; ++x, s += 4, d += 3) std::memcpy(d, s, 3);
        }
        *this = std::move(converted);
        return;
    }
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x) converted.SetPixel(x, y, Pixel(x, y));
    *this = std::move(converted);
}

std::uint32_t TBitmap::Pixel(int x, int y) const {
    const std::uint8_t* p = ScanLine(y) + static_cast<std::ptrdiff_t>(x) * BytesPerPixel(FFormat);
    if (FFormat == TPixelFormat::pf16bit) {
        unsigned v = p[0] | (p[1] << 8);
        unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        // Widen by repeating the top bits, so that full intensity stays 255.
        r = (r << 3) | (r >> 2);
        g = (g << 2) | (g >> 4);
        b = (b << 3) | (b >> 2);
        return (r << 16) | (g << 8) | b;
    }
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

void TBitmap::SetPixel(int x, int y, std::uint32_t rgb) {
    std::uint8_t* p = ScanLine(y) + static_cast<std::ptrdiff_t>(x) * BytesPerPixel(FFormat);
    const unsigned r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    switch (FFormat) {
        case TPixelFormat::pf16bit: {
            // Low bits are dropped: 0x00FF8040 packs as 0xFC08, stored low byte first, and Pixel
            // reads it back as 0x00FF8242.
            unsigned v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v >> 8);
            break;
        }
        case TPixelFormat::pf32bit:
            p[3] = 0;
            [[fallthrough]];
        case TPixelFormat::pf24bit:
            p[0] = static_cast<std::uint8_t>(b);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(r);
            break;
    }
}
