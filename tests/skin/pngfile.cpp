/*
 * Copies bitmaps to and from PNG files row by row, converting between 0xRRGGBB pixels and red,
 * green, blue bytes. Both directions open the file, set up libpng and then install a jump point,
 * to which libpng returns on any later error; there its structures are freed and an Exception is
 * thrown. Alpha in a file is dropped on reading, not blended.
 */
#include "pngfile.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "sysutils.h"

namespace skintest {
namespace {

// Closes the file on every way out, exceptions included.
struct File {
    std::FILE* f;
    ~File() {
        if (f) std::fclose(f);
    }
};

}  // namespace

void WritePng(const std::string& path, const TBitmap& picture) {
    File file{std::fopen(path.c_str(), "wb")};
    if (!file.f) throw Exception("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw Exception("libpng: out of memory");
    }
    // Built before the jump point: a jump back must not skip the destructor of an object created
    // after it.
    std::vector<png_byte> row(static_cast<std::size_t>(picture.Width()) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw Exception("libpng: cannot write " + path);
    }
    png_init_io(png, file.f);
    png_set_IHDR(png, info, picture.Width(), picture.Height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            std::uint32_t c = picture.Pixel(x, y);
            // 0x102030 is stored as the bytes 10, 20, 30; the casts cut off the higher bits.
            row[x * 3] = static_cast<png_byte>(c >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(c >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(c);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Flushing here reports a full disk, for instance; the result of fclose in the destructor is
    // not looked at.
    if (std::fflush(file.f) != 0) throw Exception("cannot write " + path);
}

TBitmap ReadPng(const std::string& path) {
    File file{std::fopen(path.c_str(), "rb")};
    if (!file.f) throw Exception("cannot open " + path);
    png_byte sig[8];
    if (std::fread(sig, 1, 8, file.f) != 8 || png_sig_cmp(sig, 0, 8)) throw Exception("not a PNG: " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw Exception("libpng: out of memory");
    }
    TBitmap out;
    std::vector<png_byte> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw Exception("libpng: cannot read " + path);
    }
    png_init_io(png, file.f);
    // The signature check has already consumed 8 bytes, so libpng must not expect them again.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    // Any PNG as 8-bit RGB.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    // Must follow the transformations, so that the row size asked for below is that of the
    // converted RGB pixels, not of the file's own format.
    png_read_update_info(png, info);
    const int w = static_cast<int>(png_get_image_width(png, info)), h = static_cast<int>(png_get_image_height(png, info));
    out = TBitmap(w, h, TPixelFormat::pf24bit);
    row.resize(png_get_rowbytes(png, info));
    for (int y = 0; y < h; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < w; ++x)
            out.SetPixel(x, y, static_cast<std::uint32_t>(row[x * 3] << 16 | row[x * 3 + 1] << 8 | row[x * 3 + 2]));
    }
    // Reads on to the end of the file, so damage after the last row is an error too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

}  // namespace skintest
