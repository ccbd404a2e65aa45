// mpegfast: the fast forms of the block coder and the colour conversion. Each
// gives bit for bit what the plain forms in mpegdat and mpegimg give; the
// checker tests hold them to it on every instruction set this CPU has. The
// instruction-set entry points and their table are in mpegfast_kernels.h;
// the tiers in cputiers.h.
#pragma once

#include <cstdint>

#include "mpegdat.h"
#include "mpegfast_kernels.h"
#include "mpegfast_rows.h"

namespace Fast {

// Transform and quantisation of two 8 x 8 blocks of samples read through
// one stride, giving their levels in raster order, as ForwardDct and then
// QuantizeIntra give them, and for each block the mask of its non-zero levels
// (bit i for raster index i). Flat pairs are done here; the others go to the
// table's entry, which transforms every block.
void DctQuant2(const TKernels& kernels, const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride,
               std::int32_t quantizer, std::int16_t levelsA[64], std::int16_t levelsB[64], std::uint64_t nonZero[2]);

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

}  // namespace Fast
