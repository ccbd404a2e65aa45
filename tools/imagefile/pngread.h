// Reader of 8-bit RGB and RGBA PNG files held in memory, through libpng.
//
// Other colour types (grey, palette, grey with alpha) and other bit depths are
// refused with an EPngError that names what the file holds; so are damaged
// files (bad signature, bad checksum, cut short) and pictures wider or taller
// than PngMaxSide, which a small file could claim and so make the reader
// allocate gigabytes. Interlaced files
// are read like any other. Gamma and colour-profile chunks are not applied:
// the samples are taken as they stand, as a BMP's are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics.h"
#include "sysutils.h"

class EPngError : public Exception {
public:
    using Exception::Exception;
};

constexpr int PngMaxSide = 16384;

// True when data starts with the PNG signature.
bool IsPng(const std::uint8_t* data, std::size_t size);

// Fills bitmap: pf24bit for RGB files, pf32bit for RGBA ones (the alpha byte
// dropped to 0, as the BMP reader leaves it), blue, green, red byte order, row
// 0 at the top. Throws EPngError; the bitmap is left alone unless the whole
// file was good.
void ReadPng(const std::uint8_t* data, std::size_t size, TBitmap& bitmap);
