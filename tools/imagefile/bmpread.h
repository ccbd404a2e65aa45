// Reader of uncompressed 24- and 32-bit BMP files held in memory.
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

// Fills bitmap (pf24bit for 24-bit files, pf32bit for 32-bit ones, blue,
// green, red byte order, row 0 at the top). Throws EBmpError; the bitmap is
// left alone unless the whole file was good.
void ReadBmp(const std::uint8_t* data, std::size_t size, TBitmap& bitmap);
