/*
 * Decodes a PNG file from memory into a bitmap through libpng. ReadPng points libpng at a TSource,
 * which carries both the read position and the error text, then runs ReadHeader, checks colour
 * type, depth and size, and only then allocates the bitmap and runs ReadPixels. On an error libpng
 * calls OnError, which saves the message and jumps back into whichever of those two is running; it
 * returns false and ReadPng throws the saved text.
 */
#include "pngread.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// libpng reports errors by longjmp. Every call that can fail runs in a
// function of its own whose frame holds nothing with a destructor; the
// objects with one live in ReadPng, above the jump target.
struct TSource {
    // Borrowed from the caller of ReadPng, not owned.
    const std::uint8_t* Data;
    std::size_t Size;
    // Stays at or below Size, since OnRead advances it only after its check; Size - Pos therefore
    // cannot wrap.
    std::size_t Pos;
    char Error[200];
};

void OnError(png_structp png, png_const_charp message) {
    auto* s = static_cast<TSource*>(png_get_error_ptr(png));
    std::snprintf(s->Error, sizeof s->Error, "%s", message);
    // libpng requires that an error handler does not return.
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t count) {
    auto* s = static_cast<TSource*>(png_get_io_ptr(png));
    // png_error does not come back, so the copy below runs only when enough bytes are left.
    if (count > s->Size - s->Pos) png_error(png, "file cut short");
    std::memcpy(out, s->Data + s->Pos, count);
    s->Pos += count;
}

bool ReadHeader(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

bool ReadPixels(png_structp png, png_infop info, png_bytepp rows) {
    // Set again here because the jump target from ReadHeader died when that function returned.
    // setjmp gives 0 at first and nonzero after a jump.
    if (setjmp(png_jmpbuf(png))) return false;
    // Transformations must be requested before png_read_update_info, which settles the row layout
    // they produce.
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rows);
    // Reads on to the end of the file's chunks, so damage after the pixels is noticed too.
    png_read_end(png, nullptr);
    return true;
}

std::string KindName(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY: return "greyscale";
        case PNG_COLOR_TYPE_GRAY_ALPHA: return "greyscale with alpha";
        case PNG_COLOR_TYPE_PALETTE: return "palette";
        case PNG_COLOR_TYPE_RGB: return "RGB";
        case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
        default: return "colour type " + std::to_string(colourType);
    }
}

// Owns the libpng structures.
struct TReader {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    // Runs when ReadPng throws as well, also if only the first structure was made.
    ~TReader() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

}  // namespace

// The size is tested first because png_sig_cmp looks at 8 bytes.
bool IsPng(const std::uint8_t* data, std::size_t size) { return size >= 8 && png_sig_cmp(data, 0, 8) == 0; }

void ReadPng(const std::uint8_t* data, std::size_t size, TBitmap& bitmap) {
    if (!IsPng(data, size)) throw EPngError("not a PNG file (no PNG signature)");
    TSource source{data, size, 0, {}};
    TReader r;
    r.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnError, OnWarning);
    if (r.Png) r.Info = png_create_info_struct(r.Png);
    if (!r.Png || !r.Info) throw EPngError("out of memory");
    png_set_read_fn(r.Png, &source, OnRead);
    // A bad checksum is damage, not something to warn about and go on.
    png_set_crc_action(r.Png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    if (!ReadHeader(r.Png, r.Info)) throw EPngError(std::string("damaged PNG file: ") + source.Error);

    const png_uint_32 width = png_get_image_width(r.Png, r.Info), height = png_get_image_height(r.Png, r.Info);
    const int depth = png_get_bit_depth(r.Png, r.Info), type = png_get_color_type(r.Png, r.Info);
    // Tested before the depth, so that a 1-bit palette file is reported as a palette file.
    if (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA)
        throw EPngError(KindName(type) + " PNG files are not supported (only 8-bit RGB and RGBA)");
    if (depth != 8)
        throw EPngError(std::to_string(depth) + "-bit " + KindName(type) +
                        " PNG files are not supported (only 8-bit RGB and RGBA)");

    // At the limit an RGBA picture takes 16384 x 16384 x 4 bytes, which is 1 GiB.
    if (width > PngMaxSide || height > PngMaxSide)
        throw EPngError("picture of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is too large (each side at most " + std::to_string(PngMaxSide) + ")");
    const bool alpha = type == PNG_COLOR_TYPE_RGB_ALPHA;
    TBitmap result(static_cast<int>(width), static_cast<int>(height), alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    // The pointers lead straight into result, so libpng decodes in place; result must not be moved
    // while they are in use.
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = result.ScanLine(static_cast<int>(y));
    if (!ReadPixels(r.Png, r.Info, rows.data())) throw EPngError(std::string("damaged PNG file: ") + source.Error);
    if (alpha)
        for (png_uint_32 y = 0; y < height; ++y)
            for (png_uint_32 x = 0; x < width; ++x) rows[y][4 * x + 3] = 0;
    bitmap = std::move(result);
}
