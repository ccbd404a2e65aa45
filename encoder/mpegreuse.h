// mpegreuse: the macroblocks of the last picture, kept for the next one.
//
// An intra macroblock is coded from its own pixels, the quantiser scale and
// the DC predictors it inherits from the macroblock before it in the slice.
// TMpegReuse keeps, per macroblock, the pixels it was last coded from (blue,
// green and red, 3 bytes a pixel, whatever the bitmap's format: the
// conversion reads nothing else) and where its bits lie in the last
// picture's bit string, with its DC levels. A macroblock whose pixels are
// unchanged is neither converted, transformed nor quantised: its bits are
// copied, and only the three DC differences that depend on the macroblock
// before it (first luminance block, Cb, Cr) are coded afresh, when that one's
// levels differ from last time. A run of unchanged macroblocks after an
// unchanged one is a single copy, and so is a whole unchanged row.
//
// The picture is built in a bit string and appended to the stream, so that
// the stream holds exactly the bits of the picture coded from scratch. A row
// of macroblocks that changed nearly everywhere is likely to change again:
// its pixels are not kept (which would cost more than it saves), and when it
// changed everywhere it goes straight to the stream, as coding without reuse
// writes it. The planes of the image stay what the conversion of every
// macroblock's pixels gave; nothing else may write them while the cache is
// valid (TMpeg drops it wherever it does).
//
// Edge macroblocks: the padding of the last column and row repeats the last
// visible samples, which lie in that column or row, except for the
// chrominance of a width (or height) of 16k + 1: the last column then holds
// one pixel and no chrominance sample of its own, and repeats the last
// sample of the column before it. Such a last column (row) is coded afresh
// whenever the macroblock before it is.
//
// All memory is taken by Allocate; coding a picture allocates nothing. A
// picture whose bits outgrow the kept string is finished directly in the
// stream and leaves the cache empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "graphics.h"
#include "mpegbits.h"
#include "mpegdat.h"
#include "zeroed.h"

class TMpegImage;

// A rectangle of picture pixels; Right and Bottom are exclusive.
struct TMpegRect {
    int Left, Top, Right, Bottom;
};

class TMpegReuse {
public:
    // A picture coded with hints also compares every macroblock of one row
    // in this many (rows my with my % FullCompareEvery the same, in turn), so
    // that a change the hints missed stays in the stream for fewer than that
    // many pictures.
    static constexpr std::int32_t FullCompareEvery = 16;
    // Room for the bits of a picture, in bytes per macroblock on average
    // (the screens' text at the best level takes about 200).
    static constexpr std::size_t BytesPerMacroblock = 256;
    // A row of macroblocks that changed nearly everywhere is coded whole,
    // without comparing or keeping its pixels, until one picture in this many
    // keeps them again (staggered by row) and so lets the next one compare.
    static constexpr std::uint32_t ProbeEvery = 16;

    // Whether a picture coded with hints also compares its row in
    // FullCompareEvery. A caller whose hints come from an exact compare of
    // its own turns it off; then only what they touch is compared.
    bool RowCompare = true;

    // Takes the memory for pictures of width x height (1 to 4095) and
    // empties the cache.
    void Allocate(std::int32_t width, std::int32_t height);
    // Forgets every macroblock: the next picture is coded whole.
    void Drop() { Valid = false; }
    bool IsValid() const { return Valid; }
    // Memory held, in bytes.
    std::size_t Bytes() const;

    // Codes bitmap (the allocated size, 24 or 32 bits) as one I picture into
    // stream, as TMpegImage::EncodeBitmap does, reusing what is unchanged.
    // With hinted, only macroblocks that touch one of changed are compared
    // (and one row in FullCompareEvery, unless RowCompare is off); without,
    // every one is.
    void Encode(TMpegImage& image, const TBitmap* bitmap, std::int32_t quantizer, TMpegStream* stream,
                std::span<const TMpegRect> changed, bool hinted);

    // What the last picture did, for the tests and the benchmarks.
    struct TStats {
        std::int32_t Coded = 0;     // macroblocks coded afresh
        std::int32_t Copied = 0;    // macroblocks copied, their DC codes kept
        std::int32_t Adjusted = 0;  // macroblocks copied with new DC codes
        std::int32_t Compared = 0;  // macroblocks whose pixels were compared
        bool Overflowed = false;    // bits finished directly in the stream
    };
    TStats Stats;

private:
    // Per macroblock: where its bits lie in the last picture's string.
    struct TEntry {
        std::uint32_t Start;      // its first bit, from its row's
        std::uint16_t Length;     // bits
        std::uint16_t DcAt[3];    // its three inherited DC codes, from Start
        std::uint8_t DcLength[3];
        std::int16_t FirstY, LastY, Cb, Cr;  // DC levels
        std::int16_t In[3];                  // the predictors it was coded against
    };
    // Per macroblock row: an unchanged row after the same predictors is one
    // copy, without a look at its macroblocks.
    struct TRow {
        std::uint32_t Start, Length;  // bits in the last picture's string
        std::int16_t In[3], Out[3];   // predictors before and after it
        std::uint8_t Kept;            // Pixels holds what its macroblocks were coded from
        std::uint8_t HasBits;         // its bits are in the last picture's string
    };

    struct TPicture;
    // What a row does this time.
    struct TRowPlan {
        bool Keep = true;      // its changed macroblocks' pixels are kept
        bool KeepAll = false;  // all of its pixels are (kept again)
        bool Probe = false;    // its pixels are kept again after a time without
        bool AllChanged = false, AnyChanged = false;
    };

    void EncodeBits(TMpegImage& image, const TBitmap* bitmap, std::int32_t quantizer, TMpegStream* stream,
                    std::span<const TMpegRect> changed, bool hinted);
    TRowPlan PlanRow(const TBitmap* bitmap, std::int32_t my, bool fresh, std::int32_t band);
    void CodeRow(TPicture& p, TMpegImage& image, std::int32_t my, std::int32_t quantizer);
    void MarkTouched(std::span<const TMpegRect> changed);
    void FindChanged(const TBitmap* bitmap, std::int32_t my, bool compareAll);
    void KeepPixels(const TBitmap* bitmap, std::int32_t my, bool all);

    std::int32_t Width = 0, Height = 0;
    std::int32_t Columns = 0, Rows = 0;  // macroblocks
    bool Valid = false;
    std::int32_t Quantizer = 0;
    std::int32_t HintedPictures = 0;  // pictures coded with hints, for the row compared whole
    std::uint32_t Pictures = 0;       // for the rows that keep their pixels again

    TZeroedBytes Pixels;  // Width x Height, 3 bytes each
    std::unique_ptr<TEntry[]> Entries;
    std::unique_ptr<TRow[]> RowBits;
    std::unique_ptr<std::uint8_t[]> Touched;  // per macroblock: a hint touches it
    std::unique_ptr<std::uint8_t[]> Changed;  // per macroblock of this picture
    TZeroedBytes Store[2];  // pages past a picture's bits are never touched
    std::size_t StoreBytes = 0;
    TBitBuffer Bits[2];
    std::int32_t Last = 0;  // which of Bits holds the last picture
};
