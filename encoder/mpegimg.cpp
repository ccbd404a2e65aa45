#include "mpegimg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mpegfast.h"
#include "zeroed.h"

static std::int32_t RoundUp16(std::int32_t n) { return (n + 15) & ~std::int32_t{15}; }

// ---------------------------------------------------------------------------
// TImageBW

TImageBW::TImageBW() {
    Allocate(64, 64);
    Width = Height = 64;
}

TImageBW::~TImageBW() { std::free(Data); }

void TImageBW::Allocate(std::int32_t stride, std::int32_t paddedHeight) {
    // Zeroed, so that a plane never holds indeterminate bytes.
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(paddedHeight);
    TZeroedBytes fresh = AllocateZeroed(bytes, true);  // a picture's conversion writes it whole
    std::free(Data);
    Data = fresh.release();
    Stride = stride;
    PaddedHeight = paddedHeight;
}

void TImageBW::SetSize(std::int32_t width, std::int32_t height) { SetSize(width, height, 0, 0); }

void TImageBW::SetSize(std::int32_t width, std::int32_t height, std::int32_t minStride,
                       std::int32_t minPaddedHeight) {
    const std::int32_t stride = RoundUp16(std::max(width, minStride));
    const std::int32_t paddedHeight = RoundUp16(std::max(height, minPaddedHeight));
    if (width == Width && height == Height && stride == Stride && paddedHeight == PaddedHeight) return;
    Allocate(stride, paddedHeight);
    Width = width;
    Height = height;
}

void TImageBW::SetPixel(std::int32_t x, std::int32_t y, std::uint8_t value) {
    if (Width <= 0 || Height <= 0) return;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x >= Width) x = Width - 1;
    if (y >= Height) y = Height - 1;
    Data[static_cast<std::size_t>(y) * Stride + x] = value;
}

void TImageBW::GetBlock(std::int32_t x, std::int32_t y, std::int32_t block[64]) const {
    for (std::int32_t r = 0; r < 8; ++r) {
        const std::uint8_t* row = Data + static_cast<std::size_t>(y + r) * Stride + x;
        for (std::int32_t c = 0; c < 8; ++c) block[8 * r + c] = row[c];
    }
}

void TImageBW::ReplicateEdges() { ReplicateRows(0, PaddedHeight); }

void TImageBW::ReplicateRows(std::int32_t first, std::int32_t last) {
    const std::size_t stride = static_cast<std::size_t>(Stride);
    if (Width <= 0 || Height <= 0) {
        std::memset(Data + static_cast<std::size_t>(first) * stride, 128,
                    stride * static_cast<std::size_t>(last - first));
        return;
    }
    for (std::int32_t y = first; y < last && y < Height; ++y) {
        std::uint8_t* row = Data + static_cast<std::size_t>(y) * stride;
        std::memset(row + Width, row[Width - 1], stride - static_cast<std::size_t>(Width));
    }
    const std::uint8_t* lastRow = Data + static_cast<std::size_t>(Height - 1) * stride;
    for (std::int32_t y = first > Height ? first : Height; y < last; ++y)
        std::memcpy(Data + static_cast<std::size_t>(y) * stride, lastRow, stride);
}

// ---------------------------------------------------------------------------
// TMpegImage: sizing and colour conversion

TMpegImage::TMpegImage() { SetIsa(Fast::BestIsa()); }

void TMpegImage::SetIsa(Fast::TIsa isa) {
    Fast::InitKernels(isa, Kernels);
    FIsa = isa;
}

void TMpegImage::SetSize(std::int32_t width, std::int32_t height) {
    PlaneY.SetSize(width, height);
    PlaneCb.SetSize(width / 2, height / 2, PlaneY.Stride / 2, PlaneY.PaddedHeight / 2);
    PlaneCr.SetSize(width / 2, height / 2, PlaneY.Stride / 2, PlaneY.PaddedHeight / 2);
}

// The luminance weights are extended-precision values (64-bit significands)
// and the result depends on every rounding of the extended computation: each
// product and each sum rounded to 64 significant bits, to nearest, ties to
// even. That is done here exactly in integers, in units of 2^-67, so that it
// gives the same on every CPU, with or without an extended type.
namespace {

using TWide = unsigned __int128;

// Weight of green: 649/1280 cut after 64 bits, as 0x81CCCCCCCCCCCCCC / 2^64.
constexpr std::uint64_t SignificandG = 0x81CCCCCCCCCCCCCCull;
// Weight of blue: 121/1280 rounded to nearest, as 0xC19999999999999A / 2^67.
constexpr std::uint64_t SignificandB = 0xC19999999999999Aull;

// x rounded to 64 significant bits, to nearest, ties to even.
constexpr TWide RoundExtended(TWide x) {
    const auto hi = static_cast<std::uint64_t>(x >> 64);
    if (hi == 0) return x;
    const int shift = 64 - __builtin_clzll(hi);  // bits beyond the 64 kept
    TWide kept = x >> shift;
    const TWide rest = x - (kept << shift), half = TWide{1} << (shift - 1);
    if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
    return kept << shift;
}

// The rounded products of every 8-bit value, in units of 2^-67. Made by the
// compiler: the fast conversion's tables are made from this one at start-up.
struct TProducts {
    TWide Green[256];
    TWide Blue[256];
};

constexpr TProducts MakeProducts() {
    TProducts p{};
    for (int v = 0; v < 256; ++v) {
        p.Green[v] = RoundExtended(static_cast<TWide>(v) * SignificandG) << 3;
        p.Blue[v] = RoundExtended(static_cast<TWide>(v) * SignificandB);
    }
    return p;
}

constexpr TProducts Products = MakeProducts();

}  // namespace

std::int32_t TMpegImage::RgbToYExtended(std::int32_t r, std::int32_t g, std::int32_t b) {
    // Red: 33/128 exactly, so its product needs no rounding.
    const TWide red = static_cast<TWide>(33 * r) << 60;
    // One rounding per sum, red + green first.
    const TWide sum = RoundExtended(RoundExtended(red + Products.Green[g & 255]) + Products.Blue[b & 255]);
    // Nearest integer, halves to even.
    std::int32_t n = static_cast<std::int32_t>(sum >> 67);
    const TWide frac = sum & ((TWide{1} << 67) - 1), half = TWide{1} << 66;
    if (frac > half || (frac == half && (n & 1) != 0)) ++n;
    return 16 + n;
}

// The extended sum lies within 2^-50 of the exact one, (330 r + 649 g + 121 b)
// / 1280, which is at least 1/1280 from a half unless it is one: only at
// exact halves do the roundings decide.
std::int32_t TMpegImage::RgbToY(std::int32_t r, std::int32_t g, std::int32_t b) {
    const std::int32_t n = 330 * r + 649 * g + 121 * b;
    const std::int32_t q = n / 1280, rest = n - 1280 * q;
    if (rest != 640) return 16 + q + (rest > 640 ? 1 : 0);
    return RgbToYExtended(r, g, b);
}

// Quotients by 128 truncate toward zero, not down.
std::int32_t TMpegImage::RgbToCb(std::int32_t r, std::int32_t g, std::int32_t b) {
    return 128 + (63 * b - 21 * r - 42 * g) / 128;
}

std::int32_t TMpegImage::RgbToCr(std::int32_t r, std::int32_t g, std::int32_t b) {
    return 128 + (63 * r - 53 * g - 10 * b) / 128;
}

// One bitmap row into the planes, as the pixel-by-pixel order leaves it: its
// luminance, and the chrominance row of its pair when it is the upper row.
// Rows above it must be done already.
static void ConvertBitmapRow(const Fast::TKernels& kernels, const TBitmap* bitmap, std::int32_t bpp, std::int32_t row,
                             TImageBW& py, TImageBW& pcb, TImageBW& pcr) {
    const std::int32_t width = bitmap->Width();
    const bool pairs = (row & 1) == 0 && row / 2 < pcb.Height && pcb.Width > 0;
    Fast::TRowsAbove above;
    if (row >= 1) {
        above.Src1 = bitmap->ScanLine(row - 1);
        above.Y1 = py.Data + static_cast<std::size_t>(row - 1) * py.Stride;
    }
    if (pairs && row >= 2) {
        above.Src2 = bitmap->ScanLine(row - 2);
        above.Cb2 = pcb.Data + static_cast<std::size_t>(row / 2 - 1) * pcb.Stride;
        above.Cr2 = pcr.Data + static_cast<std::size_t>(row / 2 - 1) * pcr.Stride;
    }
    kernels.ConvertRow(bitmap->ScanLine(row), bpp, width, py.Data + static_cast<std::size_t>(row) * py.Stride,
                     pairs ? pcb.Data + static_cast<std::size_t>(row / 2) * pcb.Stride : nullptr,
                     pairs ? pcr.Data + static_cast<std::size_t>(row / 2) * pcr.Stride : nullptr, &above);
}

void TMpegImage::LoadBitmap(const TBitmap* bitmap, TPixelFormat pixelFormat) {
    const std::int32_t bpp = pixelFormat == TPixelFormat::pf32bit ? 4 : 3;
    const std::int32_t width = bitmap->Width(), height = bitmap->Height();
    SetSize(width, height);
    // What the pixel-by-pixel order leaves: each luminance sample from its own
    // pixel, chrominance row k from the pairs of bitmap row 2k; an odd last
    // column or row adds no chrominance.
    for (std::int32_t row = 0; row < height; ++row) ConvertBitmapRow(Kernels, bitmap, bpp, row, PlaneY, PlaneCb, PlaneCr);
    PlaneY.ReplicateEdges();
    PlaneCb.ReplicateEdges();
    PlaneCr.ReplicateEdges();
}

void TMpegImage::LoadBitmapPlain(const TBitmap* bitmap, TPixelFormat pixelFormat) {
    const std::int32_t bpp = pixelFormat == TPixelFormat::pf32bit ? 4 : 3;
    const std::int32_t width = bitmap->Width(), height = bitmap->Height();
    SetSize(width, height);

    // Bottom row first: each chrominance sample is written by both rows of
    // its pair, and the upper (even) row's value is the one that stays.
    for (std::int32_t row = height - 1; row >= 0; --row) {
        const std::uint8_t* line = bitmap->ScanLine(row);
        std::int32_t er = 0, eg = 0, eb = 0;
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = line + static_cast<std::ptrdiff_t>(x) * bpp;
            const std::int32_t b = p[0], g = p[1], r = p[2];
            PlaneY.SetPixel(x, row, static_cast<std::uint8_t>(RgbToY(r, g, b)));
            if ((x & 1) == 0) {
                er = r;
                eg = g;
                eb = b;
            } else {
                const std::int32_t ar = (r + er) / 2, ag = (g + eg) / 2, ab = (b + eb) / 2;
                PlaneCb.SetPixel(x / 2, row / 2, static_cast<std::uint8_t>(RgbToCb(ar, ag, ab)));
                PlaneCr.SetPixel(x / 2, row / 2, static_cast<std::uint8_t>(RgbToCr(ar, ag, ab)));
            }
        }
    }

    // The last macroblock column and row also code what lies outside the picture.
    PlaneY.ReplicateEdges();
    PlaneCb.ReplicateEdges();
    PlaneCr.ReplicateEdges();
}

// ---------------------------------------------------------------------------
// TMpegImage: intra picture coding

std::int32_t TMpegImage::MacroblockCount() const { return PlaneY.Stride * PlaneY.PaddedHeight / 256; }

// Two blocks at a time; a pair of flat blocks (plain screen areas) needs no
// transform.
static void EncodePair(const Fast::TKernels& kernels, TMpegStream* stream, const std::uint8_t* a,
                       const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer, std::int32_t kindA,
                       std::int32_t kindB) {
    if (Fast::IsFlat(a, stride) && Fast::IsFlat(b, stride)) {
        Fast::WriteFlat(stream, a[0], kindA);
        Fast::WriteFlat(stream, b[0], kindB);
        return;
    }
    alignas(32) std::int16_t la[64], lb[64];
    std::uint64_t nonZero[2];
    kernels.DctQuant2(a, b, stride, quantizer, la, lb, nonZero);
    Fast::WriteLevels(stream, la, nonZero[0], kindA);
    Fast::WriteLevels(stream, lb, nonZero[1], kindB);
}

void TMpegImage::EncodeMacroblock(TMpegStream* stream, std::int32_t x, std::int32_t y, std::int32_t quantizer) {
    const std::size_t sy = static_cast<std::size_t>(PlaneY.Stride), sc = static_cast<std::size_t>(PlaneCb.Stride);
    const std::uint8_t* top = PlaneY.Data + static_cast<std::size_t>(y) * sy + static_cast<std::size_t>(x);
    EncodePair(Kernels, stream, top, top + 8, PlaneY.Stride, quantizer, 0, 0);
    EncodePair(Kernels, stream, top + 8 * sy, top + 8 * sy + 8, PlaneY.Stride, quantizer, 0, 0);
    // Both chrominance planes have the same layout.
    const std::size_t c = static_cast<std::size_t>(y / 2) * sc + static_cast<std::size_t>(x / 2);
    EncodePair(Kernels, stream, PlaneCb.Data + c, PlaneCr.Data + c, PlaneCb.Stride, quantizer, 1, 2);
}

void TMpegImage::EncodeMacroblockPlain(TMpegStream* stream, std::int32_t x, std::int32_t y, std::int32_t quantizer) {
    std::int32_t block[64];
    PlaneY.GetBlock(x, y, block);
    WriteBlock(stream, block, quantizer, 0);
    PlaneY.GetBlock(x + 8, y, block);
    WriteBlock(stream, block, quantizer, 0);
    PlaneY.GetBlock(x, y + 8, block);
    WriteBlock(stream, block, quantizer, 0);
    PlaneY.GetBlock(x + 8, y + 8, block);
    WriteBlock(stream, block, quantizer, 0);
    PlaneCb.GetBlock(x / 2, y / 2, block);
    WriteBlock(stream, block, quantizer, 1);
    PlaneCr.GetBlock(x / 2, y / 2, block);
    WriteBlock(stream, block, quantizer, 2);
}

void TMpegImage::EncodeIntraPicture(std::int32_t quantizer, TMpegStream* stream) {
    stream->WritePictureHeader(false);
    stream->WriteSliceHeader(quantizer);
    for (std::int32_t y = 0; y < PlaneY.PaddedHeight; y += 16) {
        for (std::int32_t x = 0; x < PlaneY.Stride; x += 16) {
            // macroblock_address_increment 1, macroblock_type intra: 1 and 1
            stream->PutBits(3, 2);
            EncodeMacroblock(stream, x, y, quantizer);
        }
    }
}

void TMpegImage::EncodeBitmap(const TBitmap* bitmap, TPixelFormat pixelFormat, std::int32_t quantizer,
                              TMpegStream* stream) {
    const std::int32_t bpp = pixelFormat == TPixelFormat::pf32bit ? 4 : 3;
    const std::int32_t width = bitmap->Width(), height = bitmap->Height();
    SetSize(width, height);
    stream->WritePictureHeader(false);
    stream->WriteSliceHeader(quantizer);
    for (std::int32_t y = 0; y < PlaneY.PaddedHeight; y += 16) {
        // The bitmap rows of this macroblock row, as LoadBitmap converts them.
        for (std::int32_t row = y; row < y + 16 && row < height; ++row)
            ConvertBitmapRow(Kernels, bitmap, bpp, row, PlaneY, PlaneCb, PlaneCr);
        // The chrominance planes may be taller than half the grid; the last
        // macroblock row also fills their rows below it.
        const bool lastRow = y + 16 >= PlaneY.PaddedHeight;
        PlaneY.ReplicateRows(y, y + 16);
        PlaneCb.ReplicateRows(y / 2, lastRow ? PlaneCb.PaddedHeight : y / 2 + 8);
        PlaneCr.ReplicateRows(y / 2, lastRow ? PlaneCr.PaddedHeight : y / 2 + 8);
        for (std::int32_t x = 0; x < PlaneY.Stride; x += 16) {
            stream->PutBits(3, 2);  // address increment 1, intra
            EncodeMacroblock(stream, x, y, quantizer);
        }
    }
}

void TMpegImage::ConvertMacroblocks(const TBitmap* bitmap, TPixelFormat pixelFormat, std::int32_t my,
                                    const std::uint8_t* changed, const std::uint8_t* changedAbove) {
    const std::int32_t bpp = pixelFormat == TPixelFormat::pf32bit ? 4 : 3;
    const std::int32_t width = bitmap->Width(), height = bitmap->Height(), columns = PlaneY.Stride / 16;
    const std::int32_t y = 16 * my, rowEnd = std::min(y + 16, height);
    const std::size_t sy = static_cast<std::size_t>(PlaneY.Stride), sc = static_cast<std::size_t>(PlaneCb.Stride);
    bool any = false;
    for (std::int32_t a = 0; a < columns;) {
        if (!changed[a]) {
            ++a;
            continue;
        }
        std::int32_t b = a + 1;
        while (b < columns && changed[b]) ++b;
        any = true;
        // Pixels x0 to x1 of each row of the run. Rows above serve only
        // where they were converted from this bitmap: those of this
        // macroblock row, and those of the one above where its macroblocks
        // over the run were too (others may hold samples of pixels that have
        // changed since).
        const std::int32_t x0 = 16 * a, x1 = std::min(16 * b, width);
        const std::int32_t first =
            changedAbove != nullptr && std::all_of(changedAbove + a, changedAbove + b, [](std::uint8_t c) { return c != 0; })
                ? y - 2
                : y;
        for (std::int32_t row = y; row < rowEnd; ++row) {
            const bool pairs = (row & 1) == 0 && row / 2 < PlaneCb.Height && PlaneCb.Width > 0;
            Fast::TRowsAbove above;
            if (row - 1 >= first) {
                above.Src1 = bitmap->ScanLine(row - 1) + static_cast<std::ptrdiff_t>(x0) * bpp;
                above.Y1 = PlaneY.Data + static_cast<std::size_t>(row - 1) * sy + static_cast<std::size_t>(x0);
            }
            if (pairs && row - 2 >= first) {
                above.Src2 = bitmap->ScanLine(row - 2) + static_cast<std::ptrdiff_t>(x0) * bpp;
                const std::size_t c = static_cast<std::size_t>(row / 2 - 1) * sc + static_cast<std::size_t>(x0 / 2);
                above.Cb2 = PlaneCb.Data + c;
                above.Cr2 = PlaneCr.Data + c;
            }
            const std::size_t c = static_cast<std::size_t>(row / 2) * sc + static_cast<std::size_t>(x0 / 2);
            Kernels.ConvertRow(bitmap->ScanLine(row) + static_cast<std::ptrdiff_t>(x0) * bpp, bpp, x1 - x0,
                               PlaneY.Data + static_cast<std::size_t>(row) * sy + static_cast<std::size_t>(x0),
                               pairs ? PlaneCb.Data + c : nullptr, pairs ? PlaneCr.Data + c : nullptr, &above);
        }
        a = b;
    }
    if (!any) return;
    // As EncodeBitmap fills them: the padding columns from the last visible
    // sample of each row, and below the picture from its last row.
    const bool lastRow = y + 16 >= PlaneY.PaddedHeight;
    PlaneY.ReplicateRows(y, y + 16);
    PlaneCb.ReplicateRows(y / 2, lastRow ? PlaneCb.PaddedHeight : y / 2 + 8);
    PlaneCr.ReplicateRows(y / 2, lastRow ? PlaneCr.PaddedHeight : y / 2 + 8);
}

void TMpegImage::EncodeIntraPicturePlain(std::int32_t quantizer, TMpegStream* stream) {
    stream->WritePictureHeader(false);
    stream->WriteSliceHeader(quantizer);
    for (std::int32_t y = 0; y < PlaneY.PaddedHeight; y += 16) {
        for (std::int32_t x = 0; x < PlaneY.Stride; x += 16) {
            stream->PutBit(1);  // macroblock_address_increment 1
            stream->PutBit(1);  // macroblock_type: intra
            EncodeMacroblockPlain(stream, x, y, quantizer);
        }
    }
}
