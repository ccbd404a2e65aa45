/*
 * Turns a BMP file held in memory into a bitmap in one pass. The header fields are read and
 * checked first, then the colour byte positions are settled, then the pixel area is measured
 * against the buffer, and only after that are rows copied. A failed check throws through Fail.
 * Rows go into a local bitmap that is moved to the caller's at the very end, and nothing is kept
 * between calls.
 */
#include "bmpread.h"

#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr std::uint32_t BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitfields = 3, BiJpeg = 4, BiPng = 5;
constexpr std::uint64_t FileHeaderSize = 14;

[[noreturn]] void Fail(const std::string& what) { throw EBmpError(what); }

// Put together byte by byte, so neither the alignment of p nor the host's byte order matters. The
// caller must have checked that the bytes are there.
std::uint32_t U16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t U32(const std::uint8_t* p) {
    // Each shifted byte is widened to unsigned first: as an int, a top byte of 0x80 or more would
    // be shifted into the sign bit.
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
    // For example, 0x00FF0000 is 0xFF shifted by 16 and gives 2, while a five-bit mask such as
    // 0xF800 matches no position.
    for (int i = 0; i < 4; ++i)
        if (mask == 0xFFu << (8 * i)) return i;
    return -1;
}

}  // namespace

void ReadBmp(const std::uint8_t* data, std::size_t size, TBitmap& bitmap) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') Fail("not a BMP file (no \"BM\" signature)");
    // The 4 extra bytes are the info header's own size field, which is read before the rest of
    // that header is known to be present.
    if (size < FileHeaderSize + 4) Fail("truncated file header");
    const std::uint64_t pixelOffset = U32(data + 10);
    const std::uint64_t headerSize = U32(data + 14);
    if (headerSize == 12) Fail("OS/2 (BITMAPCOREHEADER) BMP files are not supported");
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        Fail("unsupported info header size " + std::to_string(headerSize));
    if (size < FileHeaderSize + headerSize) Fail("truncated info header");
    const std::uint8_t* h = data + FileHeaderSize;

    const std::int64_t width = static_cast<std::int32_t>(U32(h + 4));
    // The cast to 32-bit signed comes before the widening, so that 0xFFFFFFFF becomes -1 and not
    // 4294967295.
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
    // INT32_MIN has no positive counterpart: refuse it along with 0.
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
        Fail("bad size " + std::to_string(width) + " x " + std::to_string(rawHeight));
    // A negative height marks rows stored top first; its size is the number of rows.
    const bool topDown = rawHeight < 0;
    const std::int64_t height = topDown ? -rawHeight : rawHeight;

    // Colour byte positions in a pixel: blue, green, red.
    int blue = 0, green = 1, red = 2;
    std::uint64_t headersEnd = FileHeaderSize + headerSize;
    if (compression == BiBitfields) {
        // The three masks follow a 40-byte header; longer headers hold them.
        const std::uint8_t* masks = h + 40;
        if (headerSize == 40) {
            // With separate masks the pixels can start at byte 14 + 40 + 12 = 66 at the earliest.
            headersEnd += 12;
            if (size < headersEnd) Fail("truncated bit field masks");
        }
        red = MaskByte(U32(masks));
        green = MaskByte(U32(masks + 4));
        blue = MaskByte(U32(masks + 8));
        // MaskByte gives -1 for a mask that is not one whole byte. Two colours on the same byte
        // are refused too, so the three positions are distinct and the fourth byte of the pixel is
        // ignored.
        if (red < 0 || green < 0 || blue < 0 || red == green || red == blue || green == blue)
            Fail("unsupported bit field masks (each colour must be one whole byte)");
    }
    if (pixelOffset < headersEnd) Fail("pixel data offset " + std::to_string(pixelOffset) + " lies inside the headers");

    // 64-bit sizes: width and height are below 2^31, so nothing here can wrap.
    const std::uint64_t bytesPerPixel = bitCount / 8;
    // File rows are padded to a multiple of 4 bytes. A 24-bit row 3 pixels wide has 72 bits: (72 +
    // 31) / 32 = 3 words, so 12 bytes for 9 bytes of pixels.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
    const std::uint64_t pixelBytes = rowBytes * static_cast<std::uint64_t>(height);
    // The offset is compared first, because size - pixelOffset would wrap if the offset were
    // larger. The last row's padding counts as needed.
    if (pixelOffset > size || pixelBytes > size - pixelOffset)
        Fail("truncated pixel data (" + std::to_string(pixelBytes) + " bytes needed at offset " +
             std::to_string(pixelOffset) + ", file has " + std::to_string(size) + " bytes)");

    const TPixelFormat format = bitCount == 24 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit;
    TBitmap result(static_cast<int>(width), static_cast<int>(height), format);
    // Masks are read only at 32 bits, so a 24-bit file is plain here and the other branch below
    // can step by 4 bytes.
    const bool plain = blue == 0 && green == 1 && red == 2;
    const std::uint8_t* pixels = data + pixelOffset;
    for (std::int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the last row first: with 10 rows, y = 0 reads stored row 9.
        const std::uint8_t* src = pixels + rowBytes * static_cast<std::uint64_t>(topDown ? y : height - 1 - y);
        std::uint8_t* dst = result.ScanLine(static_cast<int>(y));
        if (plain) {
            // Copies the pixels without the file's row padding.
            std::memcpy(dst, src, static_cast<std::size_t>(bytesPerPixel * static_cast<std::uint64_t>(width)));
            if (bitCount == 32)
                for (std::int64_t x = 0; x < width; ++x) dst[4 * x + 3] = 0;
        } else {
            for (std::int64_t x = 0; x < width; ++x, src += 4, dst += 4) {
                dst[0] = src[blue];
                dst[1] = src[green];
                dst[2] = src[red];
                dst[3] = 0;
            }
        }
    }
    bitmap = std::move(result);
}
