#include "pngread.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "picturesize.h"

namespace {

// The signature and the IHDR chunk (length, type, 13 bytes, checksum): what
// the reader looks at before libpng does.
constexpr std::size_t HeadBytes = 8 + 8 + 13 + 4;

// libpng reports errors by longjmp. Every call that can fail runs in a
// function of its own whose frame holds nothing with a destructor; the
// objects with one live in ReadPng, above the jump target.
// The file's bytes: those the caller has read already, then the rest.
struct TFeed {
    const std::uint8_t* Known;
    std::size_t KnownSize;
    const TPngRead* Rest;
    std::size_t Pos = 0;

    std::size_t Read(std::uint8_t* buf, std::size_t size) {
        const std::size_t n = std::min(size, KnownSize - Pos);
        if (n > 0) std::memcpy(buf, Known + Pos, n);
        Pos += n;
        return n < size && Rest ? n + (*Rest)(buf + n, size - n) : n;
    }
};

struct TSource {
    TFeed* Feed;
    std::uint8_t Head[HeadBytes];
    std::size_t HeadSize, HeadPos;
    std::exception_ptr Failure;  // what Read threw
    char Error[200];
};

void OnError(png_structp png, png_const_charp message) {
    auto* s = static_cast<TSource*>(png_get_error_ptr(png));
    std::snprintf(s->Error, sizeof s->Error, "%s", message);
    // libpng requires that an error handler does not return.
    png_longjmp(png, 1);
}

// What is left of libpng's warnings once the ancillary chunks are skipped
// and its benign errors are errors is damage too: the first one ends the read.
void OnWarning(png_structp png, png_const_charp message) { png_error(png, message); }

void OnRead(png_structp png, png_bytep out, png_size_t count) {
    auto* s = static_cast<TSource*>(png_get_io_ptr(png));
    const std::size_t head = std::min(count, s->HeadSize - s->HeadPos);
    std::memcpy(out, s->Head + s->HeadPos, head);
    s->HeadPos += head;
    std::size_t got = head;
    bool failed = false;
    try {
        if (got < count) got += s->Feed->Read(out + got, count - got);
    } catch (...) {
        s->Failure = std::current_exception();
        failed = true;
    }
    if (failed) png_error(png, "read failed");
    if (got < count) png_error(png, "file cut short");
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

std::uint32_t U32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Owns the libpng structures.
struct TReader {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    // Runs when ReadPng throws as well, also if only the first structure was made.
    ~TReader() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

const png_byte AnimationChunk[] = {'a', 'c', 'T', 'L', 0};

[[noreturn]] void Damaged(const TSource& source) {
    if (source.Failure) std::rethrow_exception(source.Failure);
    throw EPngError(std::string("damaged PNG file: ") + source.Error);
}

}  // namespace

// The size is tested first because png_sig_cmp looks at 8 bytes.
bool IsPng(const std::uint8_t* data, std::size_t size) { return size >= 8 && png_sig_cmp(data, 0, 8) == 0; }

bool ReadPng(const std::uint8_t* known, std::size_t knownSize, const TPngRead& rest, TBitmap& bitmap) {
    TFeed feed{known, knownSize, rest ? &rest : nullptr};
    TSource source{&feed, {}, 0, 0, nullptr, {}};
    source.HeadSize = feed.Read(source.Head, HeadBytes);
    if (!IsPng(source.Head, source.HeadSize)) throw EPngError("not a PNG file (no PNG signature)");
    // The size before libpng sees it, for the one message about sizes (a
    // damaged IHDR is left to libpng to name); libpng is held to the same
    // limit below.
    const std::uint8_t* ihdr = source.Head + 8;
    if (source.HeadSize == HeadBytes && U32(ihdr) == 13 && std::memcmp(ihdr + 4, "IHDR", 4) == 0 &&
        crc32(crc32(0, nullptr, 0), ihdr + 4, 17) == U32(ihdr + 21)) {
        const std::uint32_t width = U32(ihdr + 8), height = U32(ihdr + 12);
        if (!PictureSizeFits(width, height)) throw EPngError(PictureSizeMessage(width, height));
    }

    TReader r;
    r.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnError, OnWarning);
    if (r.Png) r.Info = png_create_info_struct(r.Png);
    if (!r.Png || !r.Info) throw EPngError("out of memory");
    png_set_read_fn(r.Png, &source, OnRead);
    // A bad checksum is damage, not something to warn about and go on; so is
    // all that libpng would otherwise let pass with a warning.
    png_set_crc_action(r.Png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_benign_errors(r.Png, 0);
    png_set_user_limits(r.Png, PictureMaxSide, PictureMaxSide);
    png_set_chunk_malloc_max(r.Png, PngChunkMax);
    // Every ancillary chunk skipped as it is read, but acTL, which is kept to
    // tell an animation.
    png_set_keep_unknown_chunks(r.Png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(r.Png, PNG_HANDLE_CHUNK_ALWAYS, AnimationChunk, 1);
    if (!ReadHeader(r.Png, r.Info)) Damaged(source);

    const png_uint_32 width = png_get_image_width(r.Png, r.Info), height = png_get_image_height(r.Png, r.Info);
    const int depth = png_get_bit_depth(r.Png, r.Info), type = png_get_color_type(r.Png, r.Info);
    if (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA)
        throw EPngError(KindName(type) + " PNG files are not supported (only 8-bit RGB and RGBA)");
    if (depth != 8)
        throw EPngError(std::to_string(depth) + "-bit " + KindName(type) +
                        " PNG files are not supported (only 8-bit RGB and RGBA)");
    if (!PictureSizeFits(width, height)) throw EPngError(PictureSizeMessage(width, height));
    png_unknown_chunkp chunks = nullptr;
    const int kept = png_get_unknown_chunks(r.Png, r.Info, &chunks);
    bool animated = false;
    for (int i = 0; i < kept; ++i) animated |= std::memcmp(chunks[i].name, AnimationChunk, 4) == 0;

    const bool alpha = type == PNG_COLOR_TYPE_RGB_ALPHA;
    TBitmap result(static_cast<int>(width), static_cast<int>(height), alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = result.ScanLine(static_cast<int>(y));
    if (!ReadPixels(r.Png, r.Info, rows.data())) Damaged(source);
    if (alpha)
        for (png_uint_32 y = 0; y < height; ++y)
            for (png_uint_32 x = 0; x < width; ++x) rows[y][4 * x + 3] = 0;
    bitmap = std::move(result);
    return animated;
}

bool ReadPng(const std::uint8_t* data, std::size_t size, TBitmap& bitmap) { return ReadPng(data, size, nullptr, bitmap); }
