// mpegfast: the fast forms of the block coder and the colour conversion. Each
// gives bit for bit what the plain forms in mpegdat and mpegimg give; the
// checker tests hold them to it on every instruction set this CPU has. The
// instruction-set entry points and their table are in mpegfast_kernels.h;
// the tiers in cputiers.h.
#pragma once

#include <cstdint>

#include "mpegbits.h"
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
// The code and length of a DC difference (-255 to 255) of a block kind.
void DcCode(std::int32_t difference, std::int32_t kind, std::uint32_t& code, std::int32_t& length);

// What a macroblock's bits owe to the macroblock before it: the DC
// differences of its first luminance block, its Cb and its Cr block, each
// against the predictor it inherits (the other luminance blocks predict from
// the ones inside the macroblock).
struct TMacroblockDc {
    std::uint32_t At[3];      // where those three DC codes start, from the macroblock's first bit
    std::int32_t Length[3];   // their lengths
    std::int32_t FirstY, LastY, Cb, Cr;  // DC levels of the first and last luminance block, Cb, Cr
};

// Appends one intra macroblock (address increment 1, intra, six blocks) from
// its 16 x 16 luminance and 8 x 8 chrominance samples, as the stream writer
// codes it, against predictors (luminance, Cb, Cr), which it leaves as the
// stream's would be after it. out must have room for the largest macroblock.
void WriteMacroblockBits(const TKernels& kernels, TBitBuffer& out, const std::uint8_t* y, std::int32_t yStride,
                         const std::uint8_t* cb, const std::uint8_t* cr, std::int32_t cStride, std::int32_t quantizer,
                         std::int32_t predictors[3], TMacroblockDc& dc);
// The most bits a macroblock takes: 63 escapes of 28 bits, the longest DC
// code and end of block in each of six blocks, and its 2 bits of type.
constexpr std::uint32_t MaxMacroblockBits = 2 + 6 * (16 + 63 * 28 + 2);

// The (length, code) of an AC pair from the direct table, or its escape.
void AcCode(std::int32_t run, std::int32_t level, std::int32_t& length, std::int32_t& code);

// Luminance in integers: the nearest integer to (330 r + 649 g + 121 b) / 1280,
// which the extended computation also gives everywhere but at exact halves;
// those few colours are looked up in a table made from the extended one.
std::int32_t RgbToY(std::int32_t r, std::int32_t g, std::int32_t b);

}  // namespace Fast
