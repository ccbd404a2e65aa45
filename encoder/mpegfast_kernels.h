// The kernel table: every instruction-set entry point of the encoder, and the
// table of pointers through which the encoder calls them.
//
// InitKernels fills a table the way x264 fills its function tables
// (cputiers.h): the plain C++ entries first, then each tier of this
// architecture up to the one asked for, in order, overwriting the entries it
// has. Each encoder holds its own table, filled when it is made and again by
// TMpeg::Init for the tier asked for; there is no table in use process-wide.
// Every entry of every tier gives bit for bit what the plain entry gives; the
// checker tests fill one table per tier and hold each entry that differs from
// the plain table to it.
//
// Where each entry lives:
//   plain C++     mpegfast.cpp        DctQuant2Plain, ConvertRowPlain
//   SSE2          mpegfast_sse2.cpp   DctQuant2Sse2
//   SSE4.1        mpegfast_sse41.cpp  DctQuant2Sse41, ConvertRowSse41
//   AVX2          mpegfast_avx2.cpp   DctQuant2Avx2, ConvertRowAvx2
//   NEON          mpegfast_neon.cpp   DctQuant2Neon
// The x86 files are built only for x86-64, each with its own set's flags, and
// include nothing with inline code of external linkage: a copy built for a
// wider set must never stand in for the plain one. The NEON file is built
// only for aarch64.
#pragma once

#include <cstdint>

#include "cputiers.h"
#include "mpegfast_rows.h"

namespace Fast {

// Transform and quantisation of two 8 x 8 blocks of samples read through one
// stride, as ForwardDct and then QuantizeIntra give them, levels in raster
// order, and for each block the mask of its non-zero levels (bit i for raster
// index i). Every block is transformed; flat ones are the caller's business.
using TDctQuant2Fn = void (*)(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride,
                              std::int32_t quantizer, std::int16_t* levelsA, std::int16_t* levelsB,
                              std::uint64_t nonZero[2]);
// One row of a bitmap (bpp 3 or 4) into luminance, and, when cb and cr are
// given, the chrominance of its pixel pairs (width / 2 samples each). above may
// be null; an entry may copy samples from it where the pixels are the same.
using TConvertRowFn = void (*)(const std::uint8_t* src, std::int32_t bpp, std::int32_t width, std::uint8_t* y,
                               std::uint8_t* cb, std::uint8_t* cr, const TRowsAbove* above);

struct TKernels {
    TDctQuant2Fn DctQuant2;
    TConvertRowFn ConvertRow;
};

// Fills k as for a CPU that has every tier of Tiers() up to isa.
void InitKernels(TIsa isa, TKernels& k);

// ---------------------------------------------------------------------------
// Plain C++ (mpegfast.cpp)

void DctQuant2Plain(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                    std::int16_t* levelsA, std::int16_t* levelsB, std::uint64_t nonZero[2]);
void ConvertRowPlain(const std::uint8_t* src, std::int32_t bpp, std::int32_t width, std::uint8_t* y,
                     std::uint8_t* cb, std::uint8_t* cr, const TRowsAbove* above);
// The plain conversion from pixel from (even) on: the SIMD rows end with it.
void ConvertRowFrom(std::int32_t from, const std::uint8_t* src, std::int32_t bpp, std::int32_t width,
                    std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr);
// Luminance of one pixel; the SIMD rows redo their exact halves with it.
std::int32_t RgbToY(std::int32_t r, std::int32_t g, std::int32_t b);

// ---------------------------------------------------------------------------
// x86-64 tiers

void DctQuant2Sse2(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                   std::int16_t* levelsA, std::int16_t* levelsB, std::uint64_t nonZero[2]);

void DctQuant2Sse41(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                    std::int16_t* levelsA, std::int16_t* levelsB, std::uint64_t nonZero[2]);
void ConvertRowSse41(const std::uint8_t* src, std::int32_t bpp, std::int32_t width, std::uint8_t* y,
                     std::uint8_t* cb, std::uint8_t* cr, const TRowsAbove* above);
// The 16-pixel steps alone: returns the pixels done (a multiple of 16).
std::int32_t ConvertRowSse41Steps(const std::uint8_t* src, std::int32_t bpp, std::int32_t width, std::uint8_t* y,
                                  std::uint8_t* cb, std::uint8_t* cr);

void DctQuant2Avx2(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                   std::int16_t* levelsA, std::int16_t* levelsB, std::uint64_t nonZero[2]);
void ConvertRowAvx2(const std::uint8_t* src, std::int32_t bpp, std::int32_t width, std::uint8_t* y,
                    std::uint8_t* cb, std::uint8_t* cr, const TRowsAbove* above);

// ---------------------------------------------------------------------------
// aarch64 tier

void DctQuant2Neon(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                   std::int16_t* levelsA, std::int16_t* levelsB, std::uint64_t nonZero[2]);

}  // namespace Fast
