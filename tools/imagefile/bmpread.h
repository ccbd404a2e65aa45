// Reader of uncompressed 24- and 32-bit BMP files: on the whole file held in
// memory, or headers first and then exactly the pixel rows they call for.
//
// Accepts the forms that common programs write: BITMAPINFOHEADER (and the
// 52/56-byte variants), V4 and V5 headers; BI_RGB, and for 32 bits
// BI_BITFIELDS whose colour masks are whole bytes; bottom-up and top-down
// rows. Everything else is refused with an EBmpError that says what is wrong.
// Every offset and size is checked against the buffer before it is used, so
// any sequence of bytes is safe to pass in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics.h"
#include "sysutils.h"

class EBmpError : public Exception {
public:
    using Exception::Exception;
};

// Where a BMP file's pixels are and how they are laid out, from its headers.
struct TBmpLayout {
    int Width = 0, Height = 0;
    bool TopDown = false;                 // row 0 first in the file
    int BitCount = 24;                    // 24 or 32
    int Blue = 0, Green = 1, Red = 2;     // byte positions in a pixel
    std::uint64_t HeadersEnd = 0;         // the file header, info header and masks
    std::uint64_t PixelOffset = 0;        // where the rows start
    std::uint64_t RowBytes = 0, PixelBytes = 0;
};

// The most bytes ReadBmpHeaders needs: the file header, the largest info
// header and three masks. A file may be shorter.
constexpr std::size_t BmpHeadBytes = 14 + 124 + 12;

// The layout the headers at the start of a file say, size bytes of which are
// given (all of them, or at least BmpHeadBytes). The picture size is checked
// here, before anything is allocated for it. Throws EBmpError.
TBmpLayout ReadBmpHeaders(const std::uint8_t* data, std::size_t size);

// Throws EBmpError when a file of size bytes ends before the pixels do.
void CheckBmpFileSize(const TBmpLayout& layout, std::uint64_t size);

// Fills bitmap from the layout's PixelBytes bytes of rows.
void ReadBmpPixels(const TBmpLayout& layout, const std::uint8_t* pixels, TBitmap& bitmap);

// The whole file held in memory: fills bitmap (pf24bit for 24-bit files,
// pf32bit for 32-bit ones, blue, green, red byte order, row 0 at the top).
// Throws EBmpError; the bitmap is left alone unless the whole file was good.
void ReadBmp(const std::uint8_t* data, std::size_t size, TBitmap& bitmap);
