/*
 * Turns the bytes of a BMP file into a bitmap in three stages: the headers become a layout of
 * offsets, sizes and channel positions, that layout is compared with the file's length, and the
 * rows are copied out from the top down. ReadBmp runs the stages on a file in memory; a caller
 * that reads piece by piece can run them itself in the same order, since the copying stage checks
 * nothing. Refusals go through Fail, before the caller's bitmap is touched.
 */
#include "bmpread.h"

#include <cstring>
#include <string>
#include <utility>

#include "picturesize.h"

namespace {

constexpr std::uint32_t BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitfields = 3, BiJpeg = 4, BiPng = 5;
constexpr std::uint64_t FileHeaderSize = 14;

[[noreturn]] void Fail(const std::string& what) { throw EBmpError(what); }

std::uint32_t U16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t U32(const std::uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit.
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::string CompressionName(std::uint32_t c) {
    switch (c) {
        case BiRle8: return "RLE8";
        case BiRle4: return "RLE4";
        case BiJpeg: return "JPEG";
        case BiPng: return "PNG";
        default: return std::to_string(c);
    }
}

// Byte index (0..3) of an 8-bit mask inside a little-endian 32-bit pixel, or -1.
int MaskByte(std::uint32_t mask) {
    // 0x00FF0000 matches at i = 2; a five-bit mask such as 0x0000F800, or a mask of 0, matches
    // nowhere.
    for (int i = 0; i < 4; ++i)
        if (mask == 0xFFu << (8 * i)) return i;
    return -1;
}

}  // namespace

TBmpLayout ReadBmpHeaders(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') Fail("not a BMP file (no \"BM\" signature)");
    // 18 bytes cover the two fields read next, the pixel offset at 10 and the info header size at
    // 14.
    if (size < FileHeaderSize + 4) Fail("truncated file header");
    TBmpLayout l;
    l.PixelOffset = U32(data + 10);
    const std::uint64_t headerSize = U32(data + 14);
    if (headerSize == 12) Fail("OS/2 (BITMAPCOREHEADER) BMP files are not supported");
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        Fail("unsupported info header size " + std::to_string(headerSize));
    if (size < FileHeaderSize + headerSize) Fail("truncated info header");
    const std::uint8_t* h = data + FileHeaderSize;

    // The inner cast restores the sign before widening, so FF FF FF FF reads as -1 and not as
    // 4294967295.
    const std::int64_t width = static_cast<std::int32_t>(U32(h + 4));
    const std::int64_t rawHeight = static_cast<std::int32_t>(U32(h + 8));
    const std::uint32_t planes = U16(h + 12);
    const std::uint32_t bitCount = U16(h + 14);
    const std::uint32_t compression = U32(h + 16);

    if (planes != 1) Fail("bad plane count " + std::to_string(planes) + " (must be 1)");
    if (bitCount != 24 && bitCount != 32)
        Fail("unsupported bit depth " + std::to_string(bitCount) + " (only 24 and 32 bits)");
    if (compression != BiRgb && compression != BiBitfields)
        Fail("compressed (" + CompressionName(compression) + ") BMP files are not supported");
    if (compression == BiBitfields && bitCount != 32) Fail("bit fields are only supported at 32 bits");
    // A negative height means top-down rows; 64 bits so that INT32_MIN has
    // its positive counterpart.
    l.TopDown = rawHeight < 0;
    const std::int64_t height = l.TopDown ? -rawHeight : rawHeight;
    // Has to come before the narrowing casts and the row arithmetic: with both sides at most 4095,
    // neither can overflow.
    if (!PictureSizeFits(width, height)) Fail(PictureSizeMessage(width, height));
    l.Width = static_cast<int>(width);
    l.Height = static_cast<int>(height);
    l.BitCount = static_cast<int>(bitCount);

    l.HeadersEnd = FileHeaderSize + headerSize;
    if (compression == BiBitfields) {
        // The three masks follow a 40-byte header; longer headers hold them.
        const std::uint8_t* masks = h + 40;
        // Longer headers have the masks at their bytes 40 to 51, which the header size check has
        // covered. After a 40-byte header they are 12 bytes more, so HeadersEnd becomes 14 + 40 +
        // 12 = 66.
        if (headerSize == 40) {
            l.HeadersEnd += 12;
            if (size < l.HeadersEnd) Fail("truncated bit field masks");
        }
        l.Red = MaskByte(U32(masks));
        l.Green = MaskByte(U32(masks + 4));
        l.Blue = MaskByte(U32(masks + 8));
        if (l.Red < 0 || l.Green < 0 || l.Blue < 0 || l.Red == l.Green || l.Red == l.Blue || l.Green == l.Blue)
            Fail("unsupported bit field masks (each colour must be one whole byte)");
    }
    if (l.PixelOffset < l.HeadersEnd)
        Fail("pixel data offset " + std::to_string(l.PixelOffset) + " lies inside the headers");
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes for 15 of pixels.
    l.RowBytes = (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
    l.PixelBytes = l.RowBytes * static_cast<std::uint64_t>(height);
    return l;
}

void CheckBmpFileSize(const TBmpLayout& l, std::uint64_t size) {
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (l.PixelOffset > size || l.PixelBytes > size - l.PixelOffset)
        Fail("truncated pixel data (" + std::to_string(l.PixelBytes) + " bytes needed at offset " +
             std::to_string(l.PixelOffset) + ", file has " + std::to_string(size) + " bytes)");
}

void ReadBmpPixels(const TBmpLayout& l, const std::uint8_t* pixels, TBitmap& bitmap) {
    const TPixelFormat format = l.BitCount == 24 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit;
    TBitmap result(l.Width, l.Height, format);
    const bool plain = l.Blue == 0 && l.Green == 1 && l.Red == 2;
    const std::size_t bytesPerPixel = static_cast<std::size_t>(l.BitCount / 8);
    for (int y = 0; y < l.Height; ++y) {
        // In a bottom-up file of 3 rows, y = 0 takes file row 2 and y = 2 takes file row 0.
        const std::uint8_t* src = pixels + l.RowBytes * static_cast<std::uint64_t>(l.TopDown ? y : l.Height - 1 - y);
        std::uint8_t* dst = result.ScanLine(y);
        if (plain) {
            std::memcpy(dst, src, bytesPerPixel * static_cast<std::size_t>(l.Width));
            if (l.BitCount == 32)
                for (int x = 0; x < l.Width; ++x) dst[4 * x + 3] = 0;
        } else {
            // Only bit fields move the channels, and they require 32 bits, so the step of 4 holds
            // here.
            for (int x = 0; x < l.Width; ++x, src += 4, dst += 4) {
                dst[0] = src[l.Blue];
                dst[1] = src[l.Green];
                dst[2] = src[l.Red];
                dst[3] = 0;
            }
        }
    }
    bitmap = std::move(result);
}

void ReadBmp(const std::uint8_t* data, std::size_t size, TBitmap& bitmap) {
    const TBmpLayout l = ReadBmpHeaders(data, size);
    // Must pass before the pixel pointer is formed from an offset the file supplies.
    CheckBmpFileSize(l, size);
    ReadBmpPixels(l, data + l.PixelOffset, bitmap);
}
