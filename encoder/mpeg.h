// TMpeg: the encoder's face. Create, Init once, then any sequence of AddFrame
// and AddSkippedFrames, then destroy, which writes out what is pending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "classes.h"
#include "graphics.h"
#include "mpegdat.h"
#include "mpegimg.h"
#include "mpegreuse.h"

// Unchanged macroblocks. By default the encoder keeps, per macroblock, the
// pixels it last coded and their bits (TMpegReuse, mpegreuse.h: 3 bytes a
// pixel and twice 256 bytes a macroblock, taken by Init), and a picture
// costs what changed in it: an unchanged macroblock is copied, bit for bit
// what coding it again would give. Every stream is the same with reuse and
// without.
//
// AddFrame(bitmap) finds the unchanged macroblocks itself, comparing every
// pixel with the kept ones: it is always exact, whatever the bitmap.
// AddFrame(bitmap, changed) is told that only pixels inside the rectangles
// of changed may differ from the bitmap of the previous AddFrame: the
// macroblocks that touch none of them are reused without being compared.
// The rectangles are the caller's promise. Generous ones (overlapping,
// reaching past the picture, the whole picture) cost only the compare; an
// empty list says that nothing changed. A changed pixel outside every
// rectangle is the caller's fault: its macroblock may go on showing what it
// showed before, until a later picture's rectangles touch it, an
// AddFrame(bitmap) compares it, or the row of macroblocks it lies in is
// compared whole, which each picture with rectangles does for one row in
// TMpegReuse::FullCompareEvery (16), in turn: no missed change outlives 16
// such pictures. A caller whose rectangles come from an exact compare of its
// own, so that a missed change is already its to find, turns that row off
// (SetRowCompare): a picture then compares only what its rectangles touch.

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
    // The same, told where the bitmap may differ from the previous one (see
    // above). Without reuse, or with nothing kept yet, as AddFrame(bitmap).
    void AddFrame(const TBitmap* bitmap, std::span<const TMpegRect> changed);
    // Reuse of unchanged macroblocks, on by default (the benchmarks turn it
    // off). Before Init it says whether Init takes the cache's memory; after
    // it, turning it on takes that memory and starts from an empty cache,
    // turning it off frees it. A cache that cannot be had leaves reuse off.
    void SetReuse(bool on);
    bool ReuseOn() const { return Reuse != nullptr || (!Initialized && WantReuse); }
    // Whether each picture with rectangles also compares one row of
    // macroblocks whole (see above); on by default, before or after Init.
    void SetRowCompare(bool on);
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
    // The kept macroblocks; null without reuse.
    TMpegReuse* Reuse = nullptr;
    bool Initialized = false;
    std::int32_t Quantizer = 0;
    std::int32_t FrameCount = 0;
    std::int32_t FramesPerSecond = 0;

private:
    void CheckFrame(const TBitmap* bitmap) const;
    void StartReuse();
    bool WantReuse = true;
    bool RowCompare = true;
};
