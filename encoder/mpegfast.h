// mpegfast: the fast forms of the block coder and the colour conversion. Each
// gives bit for bit what the plain forms in mpegdat and mpegimg give; the
// checker tests hold them to it on every instruction set this CPU has. The
// instruction-set entry points and their table are in mpegfast_kernels.h.
#pragma once

#include <cstdint>

#include "mpegdat.h"
#include "mpegfast_kernels.h"
#include "mpegfast_rows.h"

namespace Fast {

const char* IsaName(TIsa isa);
// The best this CPU (and the build) supports.
TIsa BestIsa();
bool IsaSupported(TIsa isa);
// The set in use; the checker and the benchmarks switch it (SetIsa refills
// Kernels). Starts at BestIsa.
TIsa CurrentIsa();
void SetIsa(TIsa isa);

// Transform and quantisation of two 8 x 8 blocks of samples read through
// one stride, giving their levels in raster order, as ForwardDct and then
// QuantizeIntra give them, and for each block the mask of its non-zero levels
// (bit i for raster index i).
void DctQuant2(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
               std::int16_t levelsA[64], std::int16_t levelsB[64], std::uint64_t nonZero[2]);
// DctQuant2 finds flat blocks itself; this form, the entry of one instruction
// set's table, transforms every block.
void DctQuant2With(TIsa isa, const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride,
                   std::int32_t quantizer, std::int16_t levelsA[64], std::int16_t levelsB[64],
                   std::uint64_t nonZero[2]);

// True when the 8 x 8 samples all have one value. Such a block has only a DC
// level, FlatLevel of that value, whatever the scale.
bool IsFlat(const std::uint8_t* src, std::int32_t stride);
// Writes a flat block of that value as WriteBlock writes it.
void WriteFlat(TMpegStream* stream, std::uint8_t value, std::int32_t kind);

// Writes one block from its levels as WriteBlock writes it from the samples
// that gave them: DC against the predictor of kind, the AC codes, end of block.
void WriteLevels(TMpegStream* stream, const std::int16_t levels[64], std::uint64_t nonZero, std::int32_t kind);
// The (length, code) of an AC pair from the direct table, or its escape.
void AcCode(std::int32_t run, std::int32_t level, std::int32_t& length, std::int32_t& code);

// Luminance in integers: the nearest integer to (330 r + 649 g + 121 b) / 1280,
// which the extended computation also gives everywhere but at exact halves;
// those few colours are looked up in a table made from the extended one.
std::int32_t RgbToY(std::int32_t r, std::int32_t g, std::int32_t b);

// Converts one row of a bitmap (bpp 3 or 4) into luminance, and, when cb and
// cr are given, the chrominance of its pixel pairs: width / 2 samples each.
inline void ConvertRow(const std::uint8_t* src, std::int32_t bpp, std::int32_t width, std::uint8_t* y,
                       std::uint8_t* cb, std::uint8_t* cr, const TRowsAbove* above = nullptr) {
    Kernels.ConvertRow(src, bpp, width, y, cb, cr, above);
}

}  // namespace Fast
