// TBitmap as pixels: width, height, pixel format and scan lines, row 0 at the
// top, pixels as blue, green, red (and a fourth, unread byte at 32 bits).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeroed.h"

enum class TPixelFormat { pf16bit, pf24bit, pf32bit };

int BytesPerPixel(TPixelFormat format);

class TBitmap {
public:
    TBitmap() = default;
    TBitmap(int width, int height, TPixelFormat format = TPixelFormat::pf32bit);
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    TBitmap(TBitmap&&) noexcept = default;
    TBitmap& operator=(TBitmap&&) noexcept = default;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    TPixelFormat PixelFormat() const { return FFormat; }
    // Bytes from one row to the next: width x bytes per pixel rounded up to 4.
    std::ptrdiff_t RowBytes() const { return FRowBytes; }

    // A new size keeps the format; the pixels are lost and read as black.
    void SetWidth(int width) { SetSize(width, FHeight); }
    void SetHeight(int height) { SetSize(FWidth, height); }
    void SetSize(int width, int height);
    // A new format keeps the picture (16 bits hold 5-6-5 red-green-blue).
    void SetPixelFormat(TPixelFormat format);

    std::uint8_t* ScanLine(int row) { return FPixels.get() + row * FRowBytes; }
    const std::uint8_t* ScanLine(int row) const { return FPixels.get() + row * FRowBytes; }

    // Colour of one pixel as 0x00RRGGBB, in any format; for tests and drawing.
    std::uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, std::uint32_t rgb);

private:
    void Reformat(TPixelFormat format);

    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FFormat = TPixelFormat::pf32bit;
    std::ptrdiff_t FRowBytes = 0;
    TZeroedBytes FPixels;  // FRowBytes x FHeight, from AllocateZeroed
};
