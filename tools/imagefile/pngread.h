// Reader of 8-bit RGB and RGBA PNG files through libpng, from memory or from
// a function that reads the file's bytes in order.
//
// Other colour types (grey, palette, grey with alpha) and other bit depths are
// refused with an EPngError that names what the file holds; so is damage of
// any kind (bad signature or checksum, cut short, extra or missing image
// data, a chunk longer than anything the reader keeps), and a picture outside
// the encoder's sizes, which is refused from its header, before a row is read.
// Memory stays within what the largest such picture needs whatever the file
// claims: ancillary chunks are skipped unread (gamma and colour profiles are
// not applied; the samples are taken as they stand, as a BMP's are), and
// no chunk may be longer than PngChunkMax. Interlaced files are read
// like any other. An animated PNG gives its default picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "graphics.h"
#include "sysutils.h"

class EPngError : public Exception {
public:
    using Exception::Exception;
};

// The longest chunk taken. Libpng allocates only for the few it keeps (acTL,
// of 8 bytes, and its own small ones), and skips the rest as it reads them;
// longer than this, a chunk is taken for damage (real metadata, profiles and
// XMP packets included, stay far below it).
constexpr std::size_t PngChunkMax = 8 << 20;

// True when data starts with the PNG signature.
bool IsPng(const std::uint8_t* data, std::size_t size);

// Fills up to size bytes of buf with the file's next bytes; fewer only at its
// end. What it throws, ReadPng throws as it is.
using TPngRead = std::function<std::size_t(std::uint8_t* buf, std::size_t size)>;

// The file's first knownSize bytes are at known (the caller has looked at
// them), the rest comes from rest (none when it is empty). ReadPng takes no
// more of the rest than the file's chunks call for.

// Fills bitmap: pf24bit for RGB files, pf32bit for RGBA ones (the alpha byte
// dropped to 0, as the BMP reader leaves it), blue, green, red byte order, row
// 0 at the top. Throws EPngError; the bitmap is left alone unless the whole
// file was good. Returns true for an animated PNG (an acTL chunk), whose
// default picture the bitmap then holds.
bool ReadPng(const std::uint8_t* known, std::size_t knownSize, const TPngRead& rest, TBitmap& bitmap);
// The whole file in memory.
bool ReadPng(const std::uint8_t* data, std::size_t size, TBitmap& bitmap);
