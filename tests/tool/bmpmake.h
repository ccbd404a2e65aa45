// Builds BMP files in memory, with every header field settable, so that tests
// can make good files of each kind and files broken in one chosen way.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace bmpmake {

// Test colour of pixel (x, y) as 0x00RRGGBB; no two neighbours alike.
inline std::uint32_t Pattern(int x, int y) {
    return (std::uint32_t((x * 37 + y * 11) & 255) << 16) | (std::uint32_t((x * 5 + y * 71 + 13) & 255) << 8) |
           std::uint32_t((x * 101 + y * 3 + 200) & 255);
}

struct TSpec {
    std::int32_t Width = 5;
    std::int32_t Height = 3;  // negative: top-down
    std::uint32_t HeaderSize = 40;
    std::uint16_t BitCount = 24;
    std::uint32_t Compression = 0;
    std::uint16_t Planes = 1;
    // Byte masks of red, green, blue (and alpha) for BI_BITFIELDS.
    std::uint32_t Masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    std::uint32_t PaletteEntries = 0;  // colour table between headers and pixels
    std::uint32_t Gap = 0;             // extra bytes before the pixels
    std::int64_t PixelOffset = -1;     // -1: where the pixels really start
    std::uint32_t FileSizeField = 0;   // 0: the real size
    std::uint32_t Trailing = 0;        // bytes after the pixel data
    // Pixels as blue-green-red bytes, top row first, Width x |Height|; Pattern when null.
    const std::uint8_t* Pixels = nullptr;
};

inline void Put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    f[at] = std::uint8_t(v);
    f[at + 1] = std::uint8_t(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    // A word past the end is a broken fixture; the check also keeps GCC 12
    // from a false -Wstringop-overflow where this is inlined.
    if (at + 4 > f.size()) throw std::out_of_range("Put32: no such word");
    for (int i = 0; i < 4; ++i) f[at + i] = std::uint8_t(v >> (8 * i));
}

// Byte index of an 8-bit mask in a little-endian word; 0 for odd masks.
inline int ByteOf(std::uint32_t mask) {
    for (int i = 0; i < 4; ++i)
        if (mask == 0xFFu << (8 * i)) return i;
    return 0;
}

inline std::vector<std::uint8_t> Make(const TSpec& s) {
    const bool bitfields = s.Compression == 3;
    const std::size_t masksAfter = bitfields && s.HeaderSize == 40 ? 12 : 0;
    const std::size_t headers = 14 + s.HeaderSize + masksAfter + 4 * s.PaletteEntries + s.Gap;
    const std::int64_t w = s.Width > 0 ? s.Width : 0;
    const std::int64_t h = s.Height < 0 ? -std::int64_t{s.Height} : s.Height;
    const std::size_t bpp = s.BitCount / 8;
    const std::size_t row = std::size_t((w * s.BitCount + 31) / 32 * 4);
    const std::size_t pixels = (bpp == 3 || bpp == 4) ? row * std::size_t(h) : 0;
    std::vector<std::uint8_t> f(headers + pixels + s.Trailing, 0);
    f[0] = 'B';
    f[1] = 'M';
    Put32(f, 2, s.FileSizeField ? s.FileSizeField : std::uint32_t(f.size()));
    Put32(f, 10, s.PixelOffset >= 0 ? std::uint32_t(s.PixelOffset) : std::uint32_t(headers));
    Put32(f, 14, s.HeaderSize);
    if (s.HeaderSize >= 40) {
        Put32(f, 18, std::uint32_t(s.Width));
        Put32(f, 22, std::uint32_t(s.Height));
        Put16(f, 26, s.Planes);
        Put16(f, 28, s.BitCount);
        Put32(f, 30, s.Compression);
        Put32(f, 34, std::uint32_t(pixels));
        Put32(f, 38, 2835);
        Put32(f, 42, 2835);
        Put32(f, 46, s.PaletteEntries);
        const std::size_t masksAt = 54;
        if (bitfields || s.HeaderSize >= 52)
            for (int i = 0; i < (s.HeaderSize >= 56 ? 4 : 3); ++i) Put32(f, masksAt + 4 * i, s.Masks[i]);
        if (s.HeaderSize >= 108) Put32(f, 14 + 56, 0x73524742);  // 'sRGB'
    }
    if (bpp != 3 && bpp != 4) return f;
    int rb = 2, gb = 1, bb = 0;
    if (bitfields) rb = ByteOf(s.Masks[0]), gb = ByteOf(s.Masks[1]), bb = ByteOf(s.Masks[2]);
    for (std::int64_t y = 0; y < h; ++y) {
        // The file holds the bottom row first unless the height is negative.
        const std::int64_t fileRow = s.Height < 0 ? y : h - 1 - y;
        std::uint8_t* p = f.data() + headers + std::size_t(fileRow) * row;
        for (std::int64_t x = 0; x < w; ++x, p += bpp) {
            const std::uint8_t* q = s.Pixels ? s.Pixels + 3 * std::size_t(y * w + x) : nullptr;
            const std::uint32_t c = q ? std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8 | std::uint32_t(q[2]) << 16
                                      : Pattern(int(x), int(y));
            if (bpp == 4) p[3] = 0xA5;  // alpha or filler, never read
            p[rb] = std::uint8_t(c >> 16);
            p[gb] = std::uint8_t(c >> 8);
            p[bb] = std::uint8_t(c);
        }
    }
    return f;
}

}  // namespace bmpmake
