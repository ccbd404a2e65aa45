#include "mpegreuse.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "mpegfast.h"
#include "mpegimg.h"

namespace {

std::uint64_t Load8(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The colour bytes of the two 32-bit pixels of a little-endian word, in its
// 48 low bits.
std::uint64_t Pack2(std::uint64_t w) { return (w & 0xFFFFFFu) | ((w >> 8) & 0xFFFFFF000000u); }

// Eight 32-bit pixels' colour bytes as the three words their 24 kept bytes
// make (little-endian only).
void Pack8(const std::uint8_t* src, std::uint64_t words[3]) {
    const std::uint64_t a = Pack2(Load8(src)), b = Pack2(Load8(src + 8)), c = Pack2(Load8(src + 16)),
                        d = Pack2(Load8(src + 24));
    words[0] = a | b << 48;
    words[1] = b >> 16 | c << 32;
    words[2] = c >> 32 | d << 16;
}

// Index of the first of n 32-bit pixels whose blue, green or red differs from
// the kept 3-byte pixel, or n. Eight pixels at a time (Pack8, the pad bytes
// dropped), and only a group that differs looked at pixel by pixel. Every
// load stays inside the eight pixels.
std::size_t FirstDifference32(const std::uint8_t* src, const std::uint8_t* kept, std::size_t n) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8, src += 32, kept += 24) {
            std::uint64_t w[3];
            Pack8(src, w);
            if ((w[0] ^ Load8(kept)) | (w[1] ^ Load8(kept + 8)) | (w[2] ^ Load8(kept + 16))) break;
        }
    }
    for (; i < n; ++i, src += 4, kept += 3)
        if ((src[0] ^ kept[0]) | (src[1] ^ kept[1]) | (src[2] ^ kept[2])) return i;
    return n;
}

// n 32-bit pixels' blue, green and red into the kept 3-byte ones: eight at a
// time, the rest one by one.
void KeepPixels32(std::uint8_t* kept, const std::uint8_t* src, std::size_t n) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8, src += 32, kept += 24) {
            std::uint64_t w[3];
            Pack8(src, w);
            std::memcpy(kept, w, 24);
        }
    }
    for (; i < n; ++i, src += 4, kept += 3) {
        kept[0] = src[0];
        kept[1] = src[1];
        kept[2] = src[2];
    }
}

}  // namespace

void TMpegReuse::Allocate(std::int32_t width, std::int32_t height) {
    Width = width;
    Height = height;
    Columns = (width + 15) / 16;
    Rows = (height + 15) / 16;
    const std::size_t macroblocks = static_cast<std::size_t>(Columns) * static_cast<std::size_t>(Rows);
    // The first picture keeps them all.
    Pixels = AllocateZeroed(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, true);
    Entries.reset(new TEntry[macroblocks]());
    RowBits.reset(new TRow[static_cast<std::size_t>(Rows)]());
    Touched.reset(new std::uint8_t[macroblocks]());
    Changed.reset(new std::uint8_t[macroblocks]());
    // Room for the average and for one largest macroblock more, and the
    // slack the 8-byte stores and loads reach into.
    StoreBytes = macroblocks * BytesPerMacroblock + Fast::MaxMacroblockBits / 8 + 8;
    for (std::int32_t k = 0; k < 2; ++k) {
        Store[k] = AllocateZeroed(StoreBytes + TBitBuffer::Slack);
        Bits[k].Attach(Store[k].get(), StoreBytes);
    }
    Last = 0;
    Valid = false;
    HintedPictures = 0;
    Pictures = 0;
}

std::size_t TMpegReuse::Bytes() const {
    const std::size_t macroblocks = static_cast<std::size_t>(Columns) * static_cast<std::size_t>(Rows);
    return static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) * 3 + macroblocks * sizeof(TEntry) +
           static_cast<std::size_t>(Rows) * sizeof(TRow) +
           2 * macroblocks + 2 * (StoreBytes + TBitBuffer::Slack);
}

// Marks the macroblocks that a rectangle touches; rectangles are clipped to
// the picture, and empty ones touch nothing.
void TMpegReuse::MarkTouched(std::span<const TMpegRect> changed) {
    std::memset(Touched.get(), 0, static_cast<std::size_t>(Columns) * static_cast<std::size_t>(Rows));
    for (const TMpegRect& r : changed) {
        const std::int32_t left = std::max(r.Left, 0), top = std::max(r.Top, 0);
        const std::int32_t right = std::min(r.Right, Width), bottom = std::min(r.Bottom, Height);
        if (left >= right || top >= bottom) continue;
        for (std::int32_t my = top / 16; my <= (bottom - 1) / 16; ++my)
            std::memset(Touched.get() + static_cast<std::size_t>(my) * Columns + left / 16, 1,
                        static_cast<std::size_t>((right - 1) / 16 - left / 16 + 1));
    }
}

// Sets Changed for the macroblocks of row my whose pixels differ from the kept
// ones, comparing those that a hint touches, or all of them. Each pixel row
// is compared in runs of the macroblocks still unchanged, so that a changed
// one costs little more than its first differing row.
void TMpegReuse::FindChanged(const TBitmap* bitmap, std::int32_t my, bool compareAll) {
    std::uint8_t* changed = Changed.get() + static_cast<std::size_t>(my) * Columns;
    const std::uint8_t* touched = Touched.get() + static_cast<std::size_t>(my) * Columns;
    std::memset(changed, 0, static_cast<std::size_t>(Columns));
    if (!compareAll && std::memchr(touched, 1, static_cast<std::size_t>(Columns)) == nullptr) return;
    auto open = [&](std::int32_t mx) { return (compareAll || touched[mx]) && !changed[mx]; };
    for (std::int32_t mx = 0; mx < Columns; ++mx)
        if (compareAll || touched[mx]) ++Stats.Compared;
    const bool wide = bitmap->PixelFormat() == TPixelFormat::pf32bit;
    const std::size_t keptRow = static_cast<std::size_t>(Width) * 3;
    for (std::int32_t y = 16 * my; y < std::min(16 * my + 16, Height); ++y) {
        const std::uint8_t* src = bitmap->ScanLine(y);
        const std::uint8_t* kept = Pixels.get() + static_cast<std::size_t>(y) * keptRow;
        for (std::int32_t mx = 0; mx < Columns;) {
            if (!open(mx)) {
                ++mx;
                continue;
            }
            std::int32_t end = mx + 1;
            while (end < Columns && open(end)) ++end;
            // The run's pixels in one compare (the C library's, the fastest
            // there is); where they differ, its macroblocks one by one.
            const std::int32_t x0 = 16 * mx, x1 = std::min(16 * end, Width);
            if (!wide) {
                const std::size_t from = 3 * static_cast<std::size_t>(x0);
                if (std::memcmp(src + from, kept + from, 3 * static_cast<std::size_t>(x1 - x0)) != 0)
                    for (std::int32_t k = mx; k < end; ++k) {
                        const std::size_t at = 48 * static_cast<std::size_t>(k);
                        const std::size_t n = 3 * static_cast<std::size_t>(std::min(16 * k + 16, Width) - 16 * k);
                        if (std::memcmp(src + at, kept + at, n) != 0) changed[k] = 1;
                    }
            } else {
                for (std::int32_t x = x0; x < x1;) {
                    const std::size_t n = static_cast<std::size_t>(x1 - x);
                    const std::size_t at =
                        FirstDifference32(src + 4 * static_cast<std::size_t>(x), kept + 3 * static_cast<std::size_t>(x), n);
                    if (at >= n) break;
                    const std::int32_t hit = (x + static_cast<std::int32_t>(at)) / 16;
                    changed[hit] = 1;
                    x = 16 * (hit + 1);
                }
            }
            mx = end;
        }
    }
}

// Copies the pixels of the changed macroblocks of row my, or of all, into
// the kept ones.
void TMpegReuse::KeepPixels(const TBitmap* bitmap, std::int32_t my, bool all) {
    const std::uint8_t* changed = Changed.get() + static_cast<std::size_t>(my) * Columns;
    const bool wide = bitmap->PixelFormat() == TPixelFormat::pf32bit;
    const std::size_t keptRow = static_cast<std::size_t>(Width) * 3;
    for (std::int32_t a = 0; a < Columns;) {
        if (!all && !changed[a]) {
            ++a;
            continue;
        }
        std::int32_t b = a + 1;
        while (b < Columns && (all || changed[b])) ++b;
        const std::size_t x0 = 16 * static_cast<std::size_t>(a);
        const std::size_t n = static_cast<std::size_t>(std::min(16 * b, Width)) - x0;
        for (std::int32_t y = 16 * my; y < std::min(16 * my + 16, Height); ++y) {
            std::uint8_t* kept = Pixels.get() + static_cast<std::size_t>(y) * keptRow + 3 * x0;
            const std::uint8_t* src = bitmap->ScanLine(y);
            if (!wide) {
                std::memcpy(kept, src + 3 * x0, 3 * n);
            } else {
                KeepPixels32(kept, src + 4 * x0, n);
            }
        }
        a = b;
    }
}

void TMpegReuse::Encode(TMpegImage& image, const TBitmap* bitmap, std::int32_t quantizer, TMpegStream* stream,
                        std::span<const TMpegRect> changed, bool hinted) {
    if (quantizer != Quantizer) {
        Quantizer = quantizer;
        Valid = false;
    }
    try {
        EncodeBits(image, bitmap, quantizer, stream, changed, hinted);
    } catch (...) {
        // What the cache and the planes hold no longer matches the stream.
        Valid = false;
        throw;
    }
}

// The picture's bits as they are put together: copies of the last
// picture's (a run of them made at once), macroblocks coded into the string,
// and rows coded straight into the stream in between. The DC predictors run
// through all of them.
struct TMpegReuse::TPicture {
    const TBitBuffer& Prev;
    TBitBuffer& Next;
    TMpegStream* Stream;
    std::uint64_t CopyFrom = 0, CopyLength = 0;  // the copy not yet made
    std::uint64_t Streamed = 0;                  // bits of Next already in the stream
    std::int32_t Pred[3] = {128, 128, 128};      // luminance, Cb, Cr
    bool Direct = false;                         // the bits outgrew Next: the rest goes to the stream

    // Where the next bits go in Next.
    std::uint64_t Place() const { return Next.Bits + CopyLength; }
    bool Fits(std::uint64_t bits) const { return Place() + bits <= Next.CapacityBits; }
    bool SamePredictors(const std::int16_t in[3]) const {
        return in[0] == Pred[0] && in[1] == Pred[1] && in[2] == Pred[2];
    }
    void Flush() {
        if (CopyLength != 0) Next.Append(Prev.Bytes, CopyFrom, CopyLength);
        CopyLength = 0;
    }
    // Bits of Prev from from on, joined to the copy where they followed it.
    void Copy(std::uint64_t from, std::uint64_t length) {
        if (CopyLength == 0 || CopyFrom + CopyLength != from) {
            Flush();
            CopyFrom = from;
        }
        CopyLength += length;
    }
    // Next so far into the stream, with the predictors, for what the stream
    // is then given directly.
    void ToStream() {
        Flush();
        Stream->PutBitString(Next.Bytes, Streamed, Next.Bits - Streamed);
        Streamed = Next.Bits;
        Stream->DcPredY = Pred[0];
        Stream->DcPredCb = Pred[1];
        Stream->DcPredCr = Pred[2];
    }
    void FromStream() {
        Pred[0] = Stream->DcPredY;
        Pred[1] = Stream->DcPredCb;
        Pred[2] = Stream->DcPredCr;
    }
};

// Which macroblocks of row my are coded afresh (Changed), and whether the
// row's pixels are kept. A row without kept pixels cannot be compared: with
// hints its untouched macroblocks are still reused, else it is coded whole.
// It keeps them again in one picture in ProbeEvery, and when it is the row
// compared whole (coded whole anyway, it then costs only a copy); with
// hints, without coding what no hint touches. A row the hints touch
// everywhere is coded whole without keeping them.
TMpegReuse::TRowPlan TMpegReuse::PlanRow(const TBitmap* bitmap, std::int32_t my, bool fresh, std::int32_t band) {
    std::uint8_t* changed = Changed.get() + static_cast<std::size_t>(my) * Columns;
    const std::uint8_t* touched = Touched.get() + static_cast<std::size_t>(my) * Columns;
    const std::size_t columns = static_cast<std::size_t>(Columns);
    const TRow& row = RowBits[my];
    const bool wholeRow = band < 0 || my % FullCompareEvery == band;
    const bool allTouched = band >= 0 && std::memchr(touched, 0, columns) == nullptr;
    TRowPlan plan;
    plan.Probe = !row.Kept && ((Pictures + static_cast<std::uint32_t>(my)) % ProbeEvery == 0 ||
                               (band >= 0 && wholeRow && !allTouched));
    if (fresh || (plan.Probe && wholeRow)) {
        std::memset(changed, 1, columns);
    } else if (!row.Kept) {
        plan.Keep = plan.KeepAll = plan.Probe;
        if (wholeRow)
            std::memset(changed, 1, columns);
        else
            std::memcpy(changed, touched, columns);
    } else {
        FindChanged(bitmap, my, wholeRow);
        // A row that changed nearly everywhere is likely to change again:
        // keeping its pixels would cost more than it saves.
        std::int32_t n = 0;
        for (std::int32_t mx = 0; mx < Columns; ++mx) n += changed[mx];
        plan.Keep = 4 * n < 3 * Columns;
    }
    // The one-pixel last column or row takes its chrominance from the
    // macroblock before it.
    if (Width % 16 == 1 && Columns > 1) changed[Columns - 1] |= changed[Columns - 2];
    if (Height % 16 == 1 && Rows > 1 && my == Rows - 1)
        for (std::int32_t mx = 0; mx < Columns; ++mx) changed[mx] |= changed[mx - Columns];
    plan.AllChanged = std::memchr(changed, 0, columns) == nullptr;
    // A row whose bits are not in the last picture's string is coded whole.
    if (!row.HasBits) std::memset(changed, 1, columns);
    plan.AnyChanged = std::memchr(changed, 1, columns) != nullptr;
    return plan;
}

// Row my into the picture: each macroblock copied, copied with its
// inherited DC codes coded anew, or coded afresh from the planes.
void TMpegReuse::CodeRow(TPicture& p, TMpegImage& image, std::int32_t my, std::int32_t quantizer) {
    const std::uint8_t* changed = Changed.get() + static_cast<std::size_t>(my) * Columns;
    TRow& row = RowBits[my];
    const std::uint64_t oldStart = row.Start;
    // Entries hold their places from the start of their row.
    const std::uint64_t newStart = p.Place();
    for (std::int32_t k = 0; k < 3; ++k) row.In[k] = static_cast<std::int16_t>(p.Pred[k]);
    // Room for the row at its largest spares the check per macroblock.
    const bool roomy = p.Fits(static_cast<std::uint64_t>(Columns) * Fast::MaxMacroblockBits);
    const TImageBW &py = image.PlaneY, &pcb = image.PlaneCb, &pcr = image.PlaneCr;
    TBitBuffer& next = p.Next;
    for (std::int32_t mx = 0; mx < Columns; ++mx) {
        TEntry& e = Entries[static_cast<std::size_t>(my) * Columns + mx];
        const std::int32_t x = 16 * mx, y = 16 * my;
        if (!p.Direct && !roomy && !p.Fits(changed[mx] ? Fast::MaxMacroblockBits : e.Length + std::uint64_t{48})) {
            p.ToStream();
            p.Direct = true;
            Stats.Overflowed = true;
        }
        if (p.Direct) {
            p.Stream->PutBits(3, 2);  // address increment 1, intra
            image.EncodeMacroblock(p.Stream, x, y, quantizer);
            continue;
        }
        const std::uint64_t from = oldStart + e.Start;
        e.Start = static_cast<std::uint32_t>(p.Place() - newStart);
        if (!changed[mx] && p.SamePredictors(e.In)) {
            // The same bits as last time.
            p.Copy(from, e.Length);
            ++Stats.Copied;
        } else if (!changed[mx]) {
            // The same blocks against other predictors: the bits around the
            // three inherited DC codes are copied, those coded anew.
            p.Flush();
            const std::uint64_t start = next.Bits;
            const std::int32_t levels[3] = {e.FirstY, e.Cb, e.Cr};
            std::uint64_t taken = 0;  // bits of the old macroblock dealt with
            for (std::int32_t k = 0; k < 3; ++k) {
                next.Append(p.Prev.Bytes, from + taken, e.DcAt[k] - taken);
                taken = static_cast<std::uint64_t>(e.DcAt[k]) + e.DcLength[k];
                std::uint32_t code;
                std::int32_t length;
                Fast::DcCode(levels[k] - p.Pred[k], k, code, length);
                e.DcAt[k] = static_cast<std::uint16_t>(next.Bits - start);
                e.DcLength[k] = static_cast<std::uint8_t>(length);
                next.PutBitsWide(code, length);
            }
            next.Append(p.Prev.Bytes, from + taken, e.Length - taken);
            e.Length = static_cast<std::uint16_t>(next.Bits - start);
            for (std::int32_t k = 0; k < 3; ++k) e.In[k] = static_cast<std::int16_t>(p.Pred[k]);
            ++Stats.Adjusted;
        } else {
            p.Flush();
            const std::uint64_t start = next.Bits;
            for (std::int32_t k = 0; k < 3; ++k) e.In[k] = static_cast<std::int16_t>(p.Pred[k]);
            Fast::TMacroblockDc dc;
            const std::size_t c = static_cast<std::size_t>(y / 2) * pcb.Stride + static_cast<std::size_t>(x / 2);
            Fast::WriteMacroblockBits(image.Kernels, next, py.Data + static_cast<std::size_t>(y) * py.Stride + x,
                                      py.Stride, pcb.Data + c, pcr.Data + c, pcb.Stride, quantizer, p.Pred, dc);
            e.Length = static_cast<std::uint16_t>(next.Bits - start);
            for (std::int32_t k = 0; k < 3; ++k) {
                e.DcAt[k] = static_cast<std::uint16_t>(dc.At[k]);
                e.DcLength[k] = static_cast<std::uint8_t>(dc.Length[k]);
            }
            e.FirstY = static_cast<std::int16_t>(dc.FirstY);
            e.LastY = static_cast<std::int16_t>(dc.LastY);
            e.Cb = static_cast<std::int16_t>(dc.Cb);
            e.Cr = static_cast<std::int16_t>(dc.Cr);
            ++Stats.Coded;
            continue;  // WriteMacroblockBits moved the predictors on
        }
        p.Pred[0] = e.LastY;
        p.Pred[1] = e.Cb;
        p.Pred[2] = e.Cr;
    }
    row.Start = static_cast<std::uint32_t>(newStart);
    row.Length = static_cast<std::uint32_t>(p.Place() - newStart);
    for (std::int32_t k = 0; k < 3; ++k) row.Out[k] = static_cast<std::int16_t>(p.Pred[k]);
}

void TMpegReuse::EncodeBits(TMpegImage& image, const TBitmap* bitmap, std::int32_t quantizer, TMpegStream* stream,
                            std::span<const TMpegRect> changed, bool hinted) {
    image.SetSize(Width, Height);
    Stats = TStats{};
    const bool fresh = !Valid;
    Valid = false;  // until the picture is whole
    // With hints, one row of macroblocks in FullCompareEvery is compared
    // whole, in turn.
    std::int32_t band = -1;
    if (hinted && !fresh) {
        band = RowCompare ? HintedPictures : FullCompareEvery;  // the latter is no row's
        HintedPictures = (HintedPictures + 1) % FullCompareEvery;
        MarkTouched(changed);
    }

    stream->WritePictureHeader(false);
    stream->WriteSliceHeader(quantizer);
    TPicture p{Bits[Last], Bits[1 - Last], stream};
    // The string starts where the stream's byte is, so that it goes there in
    // whole bytes.
    p.Streamed = PendingBitsOf(stream->BytePos, stream->BitMask) & 7;
    p.Next.Clear(static_cast<std::uint32_t>(p.Streamed));

    for (std::int32_t my = 0; my < Rows; ++my) {
        std::uint8_t* rowChanged = Changed.get() + static_cast<std::size_t>(my) * Columns;
        TRow& row = RowBits[my];
        const TRowPlan plan = PlanRow(bitmap, my, fresh, band);
        if (plan.Keep && (plan.AnyChanged || plan.KeepAll)) KeepPixels(bitmap, my, plan.KeepAll);
        if (plan.AnyChanged)
            image.ConvertMacroblocks(bitmap, bitmap->PixelFormat(), my, rowChanged,
                                     my > 0 ? rowChanged - Columns : nullptr);
        row.Kept = plan.Keep ? 1 : 0;

        // A row that changed whole goes straight to the stream, as coding
        // without reuse writes it, when it keeps no pixels (its bits would be
        // of no use: it is coded whole again) or keeps them only to compare
        // the next time (which then codes it into the string if it is still).
        if (!p.Direct && plan.AllChanged && (!plan.Keep || (plan.Probe && !fresh))) {
            p.ToStream();
            for (std::int32_t mx = 0; mx < Columns; ++mx) {
                stream->PutBits(3, 2);  // address increment 1, intra
                image.EncodeMacroblock(stream, 16 * mx, 16 * my, quantizer);
            }
            p.FromStream();
            row.HasBits = 0;
            Stats.Coded += Columns;
            continue;
        }
        row.HasBits = 1;
        // A whole row as it was, after the same predictors: one copy.
        if (!p.Direct && !plan.AnyChanged && p.SamePredictors(row.In) && p.Fits(row.Length)) {
            const std::uint64_t from = row.Start;
            row.Start = static_cast<std::uint32_t>(p.Place());
            p.Copy(from, row.Length);
            for (std::int32_t k = 0; k < 3; ++k) p.Pred[k] = row.Out[k];
            Stats.Copied += Columns;
            continue;
        }
        CodeRow(p, image, my, quantizer);
    }
    ++Pictures;
    if (!p.Direct) {
        p.ToStream();
        Last = 1 - Last;
        Valid = true;
    }
    // As after the block writer's last block.
    stream->MvPredH = 0;
    stream->MvPredV = 0;
}
