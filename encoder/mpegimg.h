// mpegimg: the picture as three 8-bit sample planes in the 4:2:0 layout, the
// conversion of a bitmap into them, and its coding as one intra picture.
#pragma once

#include <cstdint>

#include "graphics.h"
#include "mpegdat.h"
#include "mpegfast_kernels.h"

// One plane. Sample (x, y) is Data[y * Stride + x]; the buffer covers whole
// 16 x 16 macroblocks beyond the visible Width x Height.
class TImageBW {
public:
    TImageBW();  // 64 x 64
    ~TImageBW();
    TImageBW(const TImageBW&) = delete;
    TImageBW& operator=(const TImageBW&) = delete;

    void SetSize(std::int32_t width, std::int32_t height);
    // As SetSize, with the buffer made at least minStride x minPaddedHeight
    // (rounded up to 16): a chrominance plane must hold the blocks of the
    // whole luminance macroblock grid, which for a width or height of 32k + 1
    // reach one block beyond its own rounded-up size.
    void SetSize(std::int32_t width, std::int32_t height, std::int32_t minStride, std::int32_t minPaddedHeight);
    // Replaces the buffer; on failure the old one stays, with its size.
    void Allocate(std::int32_t stride, std::int32_t paddedHeight);
    // Clamps the position into the visible rectangle; a plane without a row
    // or a column has nowhere to put the sample and stores nothing.
    void SetPixel(std::int32_t x, std::int32_t y, std::uint8_t value);
    void GetBlock(std::int32_t x, std::int32_t y, std::int32_t block[64]) const;
    // Fills the samples outside the visible rectangle with the nearest visible
    // one, or with 128 when there is none.
    void ReplicateEdges();
    // The same for rows first to last - 1 only; a row below the visible ones
    // needs the last visible row done first.
    void ReplicateRows(std::int32_t first, std::int32_t last);

    std::uint8_t* Data = nullptr;
    std::int32_t Height = 0;
    std::int32_t Width = 0;
    std::int32_t Stride = 0;
    std::int32_t PaddedHeight = 0;
};

class TMpegImage {
public:
    // With the kernels of the best tier of this CPU.
    TMpegImage();
    // Refills Kernels for isa, which must be one this CPU has (IsaSupported).
    void SetIsa(Fast::TIsa isa);
    Fast::TIsa Isa() const { return FIsa; }

    void SetSize(std::int32_t width, std::int32_t height);
    std::int32_t Width() const { return PlaneY.Width; }
    std::int32_t Height() const { return PlaneY.Height; }

    void LoadBitmap(const TBitmap* bitmap, TPixelFormat pixelFormat);
    // The plain forms that the fast ones are held to, pixel by pixel and
    // block by block.
    void LoadBitmapPlain(const TBitmap* bitmap, TPixelFormat pixelFormat);
    void EncodeIntraPicturePlain(std::int32_t quantizer, TMpegStream* stream);
    void EncodeMacroblockPlain(TMpegStream* stream, std::int32_t x, std::int32_t y, std::int32_t quantizer);
    static std::int32_t RgbToY(std::int32_t r, std::int32_t g, std::int32_t b);
    // The luminance as the extended computation gives it, each of its
    // roundings done in integers; RgbToY gives the same, by a shortcut away
    // from exact halves.
    static std::int32_t RgbToYExtended(std::int32_t r, std::int32_t g, std::int32_t b);
    static std::int32_t RgbToCb(std::int32_t r, std::int32_t g, std::int32_t b);
    static std::int32_t RgbToCr(std::int32_t r, std::int32_t g, std::int32_t b);

    void EncodeIntraPicture(std::int32_t quantizer, TMpegStream* stream);
    // LoadBitmap and then EncodeIntraPicture, done one macroblock row at a
    // time, so that each row is coded while its samples are still in cache.
    // The stream and the planes end as after the two calls; only a failure of
    // the output leaves the rows below it unconverted.
    void EncodeBitmap(const TBitmap* bitmap, TPixelFormat pixelFormat, std::int32_t quantizer, TMpegStream* stream);
    void EncodeMacroblock(TMpegStream* stream, std::int32_t x, std::int32_t y, std::int32_t quantizer);
    // Converts the macroblocks of macroblock row my whose flag in changed
    // (one per macroblock column) is set, as EncodeBitmap converts them, and
    // fills the padding samples they give; other samples stay as they are.
    // changedAbove, if given, holds the flags of row my - 1, converted from
    // this bitmap just before.
    void ConvertMacroblocks(const TBitmap* bitmap, TPixelFormat pixelFormat, std::int32_t my,
                            const std::uint8_t* changed, const std::uint8_t* changedAbove);
    std::int32_t MacroblockCount() const;

    TImageBW PlaneY;
    TImageBW PlaneCr;
    TImageBW PlaneCb;
    // The fast forms this picture converts and codes with: its own, so that
    // encoders of different tiers never share one.
    Fast::TKernels Kernels;

private:
    Fast::TIsa FIsa = Fast::TIsa::Portable;
};
