// TMpeg: the encoder's face. Create, Init once, then any sequence of AddFrame
// and AddSkippedFrames, then destroy, which writes out what is pending.
#pragma once

#include <cstddef>
#include <cstdint>

#include "classes.h"
#include "graphics.h"
#include "mpegdat.h"
#include "mpegimg.h"

class TMpeg {
public:
    TMpeg();
    // Writes out the pending bytes. A failed write still releases everything
    // and then reaches the caller (unless another exception is in flight).
    ~TMpeg() noexcept(false);
    TMpeg(const TMpeg&) = delete;
    TMpeg& operator=(const TMpeg&) = delete;

    // Starts the stream: sequence header and the first group of pictures.
    // The kernels are those of tier isa, by default the best this CPU has; a
    // tier it lacks fails as any other bad parameter does.
    void Init(int width, int height, int quantizer, std::uint8_t rateIndex, TStream* output,
              Fast::TIsa isa = Fast::BestIsa());
    // Codes the bitmap (24 or 32 bits, the initialised size) as one I picture.
    void AddFrame(const TBitmap* bitmap);
    // Codes one I picture from 4:2:0 sample planes of the initialised size,
    // taken as they are (no colour conversion): luminance width x height,
    // each chrominance plane (width + 1) / 2 x (height + 1) / 2; rows of each
    // plane yStride and cStride bytes apart.
    void AddPlanes(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* cb, const std::uint8_t* cr,
                   std::ptrdiff_t cStride);
    // Appends count skipped P pictures that repeat the previous picture.
    void AddSkippedFrames(int count);

    TMpegImage* Image;
    TMpegStream* Stream;
    bool Initialized = false;
    std::int32_t Quantizer = 0;
    std::int32_t FrameCount = 0;
    std::int32_t FramesPerSecond = 0;
};
