// Builds PNG files in memory through libpng, of any colour type, bit depth
// and interlacing, from the test pattern or given pixels.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bmpmake.h"

namespace pngmake {

// Turns a TSpec into the bytes of a PNG file. Make sets up a libpng writer whose output goes
// through Append into a local vector, writes the header with a palette where the colour type needs
// one, builds the rows a byte or two per sample, packs them when samples are narrower than a byte,
// and hands libpng the row pointers. The header has to be written before the image, and the image
// before png_write_end. A libpng error comes out as a std::runtime_error.
struct TSpec {
    int Width = 5;
    int Height = 3;
    int ColourType = PNG_COLOR_TYPE_RGB;
    int BitDepth = 8;
    bool Interlaced = false;
    // Pixels as blue-green-red bytes, top row first, Width x Height; the
    // test pattern when null. Alpha, where there is one, is 0x40 + x.
    const std::uint8_t* Pixels = nullptr;
};

// The write callback: png_get_io_ptr returns the vector given to png_set_write_fn. One file can
// take many calls, so the bytes go at the end.
inline void Append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

inline std::vector<std::uint8_t> Make(const TSpec& s) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a non-zero value, so the jump point is set
    // before the writing calls.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("pngmake: libpng failed");
    }
    png_set_write_fn(png, &out, Append, nullptr);
    png_set_IHDR(png, info, png_uint_32(s.Width), png_uint_32(s.Height), s.BitDepth, s.ColourType,
                 s.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const int entries = s.BitDepth >= 8 ? 256 : 1 << s.BitDepth;
    std::vector<png_color> palette(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) palette[std::size_t(i)] = {png_byte(i), png_byte(255 - i), png_byte(i * 5)};
    if (s.ColourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), entries);
    png_write_info(png, info);

    const int channels = s.ColourType == PNG_COLOR_TYPE_RGB         ? 3
                         : s.ColourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : s.ColourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
    const int bytes = s.BitDepth == 16 ? 2 : 1;
    std::vector<std::vector<std::uint8_t>> rows(std::size_t(s.Height));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < s.Height; ++y) {
        std::vector<std::uint8_t>& row = rows[std::size_t(y)];
        for (int x = 0; x < s.Width; ++x) {
            const std::uint8_t* q = s.Pixels ? s.Pixels + 3 * (std::size_t(y) * s.Width + x) : nullptr;
            const std::uint32_t c = q ? std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8 | std::uint32_t(q[2]) << 16
                                      : bmpmake::Pattern(x, y);
            const std::uint8_t rgba[4] = {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c),
                                          std::uint8_t(0x40 + x)};
            const std::uint8_t grey[2] = {std::uint8_t(c), std::uint8_t(0x40 + x)};
            for (int k = 0; k < channels; ++k) {
                const std::uint8_t v = channels >= 3 ? rgba[k == 3 ? 3 : k] : grey[k];
                row.push_back(v);
                // A 16-bit sample is the byte twice, 0x40 becoming 0x4040, so byte order does not
                // matter.
                if (bytes == 2) row.push_back(v);
            }
        }
        if (s.BitDepth < 8) {  // packed samples: keep the low bits of each
            std::vector<std::uint8_t> packed((std::size_t(s.Width) * s.BitDepth + 7) / 8);
            for (int x = 0; x < s.Width; ++x) {
                const int v = row[std::size_t(x)] & ((1 << s.BitDepth) - 1);
                // The leftmost pixel takes the high bits: at depth 4, x = 2 goes to byte 1 shifted
                // by 4, x = 3 to byte 1 unshifted.
                packed[std::size_t(x * s.BitDepth / 8)] |= std::uint8_t(v << (8 - s.BitDepth - x * s.BitDepth % 8));
            }
            row = packed;
        }
        // Taken after packing, which can replace the row's buffer; rows keeps the buffers alive
        // until the image is written.
        pointers.push_back(row.data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A chunk: length (the data's, or the one given), type, data, checksum.
inline std::vector<std::uint8_t> Chunk(const char* type, const std::vector<std::uint8_t>& data,
                                       std::uint32_t length = UINT32_MAX) {
    if (length == UINT32_MAX) length = std::uint32_t(data.size());
    std::vector<std::uint8_t> c(8 + data.size());
    for (int i = 0; i < 4; ++i) c[std::size_t(i)] = std::uint8_t(length >> (24 - 8 * i));
    std::memcpy(c.data() + 4, type, 4);
    if (!data.empty()) std::memcpy(c.data() + 8, data.data(), data.size());
    const std::uint32_t crc = std::uint32_t(crc32(crc32(0, nullptr, 0), c.data() + 4, uInt(c.size() - 4)));
    for (int i = 0; i < 4; ++i) c.push_back(std::uint8_t(crc >> (24 - 8 * i)));
    return c;
}

// The file with bytes put in at a place; by default right after IHDR.
inline std::vector<std::uint8_t> Inserted(std::vector<std::uint8_t> file, const std::vector<std::uint8_t>& bytes,
                                          std::size_t at = 33) {
    file.insert(file.begin() + std::ptrdiff_t(at), bytes.begin(), bytes.end());
    return file;
}

// An 8-bit RGB file of the given size whose one IDAT holds the given bytes.
inline std::vector<std::uint8_t> WithImageData(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& idat) {
    std::vector<std::uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {w, h})
        for (int i = 0; i < 4; ++i) ihdr.push_back(std::uint8_t(v >> (24 - 8 * i)));
    ihdr.insert(ihdr.end(), {8, PNG_COLOR_TYPE_RGB, 0, 0, 0});
    for (const auto& c : {Chunk("IHDR", ihdr), Chunk("IDAT", idat), Chunk("IEND", {})}) f.insert(f.end(), c.begin(), c.end());
    return f;
}

// The zlib stream of the rows of a w x h RGB picture of one grey (filter 0).
inline std::vector<std::uint8_t> Rows(std::uint32_t w, std::uint32_t h, std::uint8_t grey = 0x80) {
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), std::size_t(w) * 3, grey);
    }
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> z(n);
    if (compress2(z.data(), &n, raw.data(), uLong(raw.size()), 9) != Z_OK) throw std::runtime_error("pngmake: zlib failed");
    z.resize(n);
    return z;
}

}  // namespace pngmake
