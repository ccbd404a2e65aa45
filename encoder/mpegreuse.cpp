#include "mpegreuse.h"

#include <algorithm>
#include <cstring>

#include "mpegfast.h"
#include "mpegimg.h"

namespace {

// Index of the first of n 32-bit pixels whose blue, green or red differs from
// the kept 3-byte pixel, or n.
std::size_t FirstDifference32(const std::uint8_t* src, const std::uint8_t* kept, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, src += 4, kept += 3)
        if ((src[0] ^ kept[0]) | (src[1] ^ kept[1]) | (src[2] ^ kept[2])) return i;
    return n;
}

}  // namespace

void TMpegReuse::Allocate(std::int32_t width, std::int32_t height) {
    Width = width;
    Height = height;
    Columns = (width + 15) / 16;
    Rows = (height + 15) / 16;
    const std::size_t macroblocks = static_cast<std::size_t>(Columns) * static_cast<std::size_t>(Rows);
    Pixels.reset(new std::uint8_t[static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3]());
    Entries.reset(new TEntry[macroblocks]());
    RowBits.reset(new TRow[static_cast<std::size_t>(Rows)]());
    Touched.reset(new std::uint8_t[macroblocks]());
    Changed.reset(new std::uint8_t[macroblocks]());
    // Room for the average and for one largest macroblock more, and the
    // slack the 8-byte stores and loads reach into.
    StoreBytes = macroblocks * BytesPerMacroblock + Fast::MaxMacroblockBits / 8 + 8;
    for (std::int32_t k = 0; k < 2; ++k) {
        Store[k].reset(new std::uint8_t[StoreBytes + TBitBuffer::Slack]());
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
                src += 4 * x0;
                for (std::size_t i = 0; i < n; ++i, src += 4, kept += 3) {
                    kept[0] = src[0];
                    kept[1] = src[1];
                    kept[2] = src[2];
                }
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

void TMpegReuse::EncodeBits(TMpegImage& image, const TBitmap* bitmap, std::int32_t quantizer, TMpegStream* stream,
                            std::span<const TMpegRect> changed, bool hinted) {
    const TPixelFormat format = bitmap->PixelFormat();
    image.SetSize(Width, Height);
    Stats = TStats{};
    const bool fresh = !Valid;
    Valid = false;  // until the picture is whole
    // With hints, one band of macroblock rows is compared whole each time.
    std::int32_t band = -1;
    if (hinted && !fresh) {
        band = HintedPictures;
        HintedPictures = (HintedPictures + 1) % FullCompareEvery;
        MarkTouched(changed);
    }

    stream->WritePictureHeader(false);
    stream->WriteSliceHeader(quantizer);

    const TBitBuffer& prev = Bits[Last];
    TBitBuffer& next = Bits[1 - Last];
    // The string starts where the stream's byte is, so that it goes there in
    // whole bytes.
    const std::uint32_t phase = PendingBitsOf(stream->BytePos, stream->BitMask) & 7;
    next.Clear(phase);
    std::int32_t pred[3] = {128, 128, 128};  // luminance, Cb, Cr
    // A copy of the last picture's bits not yet made: bits from copyFrom on.
    std::uint64_t copyFrom = 0, copyLength = 0;
    auto flush = [&] {
        if (copyLength != 0) next.Append(prev.Bytes, copyFrom, copyLength);
        copyLength = 0;
    };
    // Bits from copyFrom + copyLength on join the copy where they followed it.
    auto copy = [&](std::uint64_t from, std::uint64_t length) {
        if (copyLength == 0 || copyFrom + copyLength != from) {
            flush();
            copyFrom = from;
        }
        copyLength += length;
    };
    // Bits of the string already in the stream (rows coded straight into the
    // stream come between).
    std::uint64_t streamed = phase;
    // Set once the bits outgrow the string: the rest goes to the stream.
    bool direct = false;
    auto goDirect = [&] {
        flush();
        stream->PutBitString(next.Bytes, streamed, next.Bits - streamed);
        stream->DcPredY = pred[0];
        stream->DcPredCb = pred[1];
        stream->DcPredCr = pred[2];
        direct = true;
        Stats.Overflowed = true;
    };
    auto samePredictors = [&](const std::int16_t in[3]) {
        return in[0] == pred[0] && in[1] == pred[1] && in[2] == pred[2];
    };

    const bool lastColumnLeans = Width % 16 == 1 && Columns > 1;
    const bool lastRowLeans = Height % 16 == 1 && Rows > 1;
    const TImageBW &py = image.PlaneY, &pcb = image.PlaneCb, &pcr = image.PlaneCr;
    for (std::int32_t my = 0; my < Rows; ++my) {
        std::uint8_t* rowChanged = Changed.get() + static_cast<std::size_t>(my) * Columns;
        TRow& row = RowBits[my];
        const bool wholeRow = band < 0 || my % FullCompareEvery == band;
        // Which macroblocks are coded afresh, and whether their pixels are
        // kept. A row without kept pixels cannot be compared: with hints its
        // untouched macroblocks are still reused, else it is coded whole. It
        // keeps them again in one picture in ProbeEvery, and when it is the
        // row compared whole (coded whole anyway, it then costs a copy); with
        // hints, without coding what no hint touches.
        // (A row the hints touch everywhere is coded whole without it.)
        const std::uint8_t* touched = Touched.get() + static_cast<std::size_t>(my) * Columns;
        const bool allTouched = band >= 0 && std::memchr(touched, 0, static_cast<std::size_t>(Columns)) == nullptr;
        const bool probe = !row.Kept && ((Pictures + static_cast<std::uint32_t>(my)) % ProbeEvery == 0 ||
                                         (band >= 0 && wholeRow && !allTouched));
        bool keep = true, keepAll = false;
        if (fresh || (probe && (band < 0 || wholeRow))) {
            std::memset(rowChanged, 1, static_cast<std::size_t>(Columns));
        } else if (!row.Kept) {
            keep = probe;
            keepAll = probe;
            if (band < 0 || wholeRow)
                std::memset(rowChanged, 1, static_cast<std::size_t>(Columns));
            else
                std::memcpy(rowChanged, touched, static_cast<std::size_t>(Columns));
        } else {
            FindChanged(bitmap, my, wholeRow);
            // A row that changed nearly everywhere is likely to change again:
            // its pixels are not kept, which costs more than it would save.
            std::int32_t n = 0;
            for (std::int32_t mx = 0; mx < Columns; ++mx) n += rowChanged[mx];
            keep = 4 * n < 3 * Columns;
        }
        if (lastColumnLeans) rowChanged[Columns - 1] |= rowChanged[Columns - 2];
        if (lastRowLeans && my == Rows - 1)
            for (std::int32_t mx = 0; mx < Columns; ++mx) rowChanged[mx] |= rowChanged[mx - Columns];
        const bool allChanged = std::memchr(rowChanged, 0, static_cast<std::size_t>(Columns)) == nullptr;
        // A row whose bits are not in the last picture's string is coded whole.
        if (!row.HasBits) std::memset(rowChanged, 1, static_cast<std::size_t>(Columns));
        const bool anyChanged = std::memchr(rowChanged, 1, static_cast<std::size_t>(Columns)) != nullptr;
        if (keep && (anyChanged || keepAll)) KeepPixels(bitmap, my, keepAll);
        if (anyChanged) image.ConvertMacroblocks(bitmap, format, my, rowChanged, my > 0 ? rowChanged - Columns : nullptr);
        row.Kept = keep ? 1 : 0;

        // A row that changed whole goes straight to the stream, as coding
        // without reuse writes it, when it keeps no pixels (its bits would be
        // of no use: it is coded whole again) or keeps them only to compare
        // the next time (which then codes it into the string if it is still).
        if (!direct && allChanged && (!keep || (probe && !fresh))) {
            flush();
            stream->PutBitString(next.Bytes, streamed, next.Bits - streamed);
            streamed = next.Bits;
            stream->DcPredY = pred[0];
            stream->DcPredCb = pred[1];
            stream->DcPredCr = pred[2];
            for (std::int32_t mx = 0; mx < Columns; ++mx) {
                stream->PutBits(3, 2);  // address increment 1, intra
                image.EncodeMacroblock(stream, 16 * mx, 16 * my, quantizer);
            }
            pred[0] = stream->DcPredY;
            pred[1] = stream->DcPredCb;
            pred[2] = stream->DcPredCr;
            row.HasBits = 0;
            Stats.Coded += Columns;
            continue;
        }
        row.HasBits = 1;

        const std::uint64_t oldStart = row.Start;
        // A whole row as it was, after the same predictors: one copy.
        if (!direct && !anyChanged && samePredictors(row.In)) {
            if (next.Bits + copyLength + row.Length > next.CapacityBits) {
                goDirect();
            } else {
                row.Start = static_cast<std::uint32_t>(next.Bits + copyLength);
                copy(oldStart, row.Length);
                for (std::int32_t k = 0; k < 3; ++k) pred[k] = row.Out[k];
                Stats.Copied += Columns;
                continue;
            }
        }
        // Entries hold their places from the start of their row.
        const std::uint64_t newStart = next.Bits + copyLength;
        for (std::int32_t k = 0; k < 3; ++k) row.In[k] = static_cast<std::int16_t>(pred[k]);
        // Room for the row at its largest spares the check per macroblock.
        const bool roomy = next.Bits + copyLength + static_cast<std::uint64_t>(Columns) * Fast::MaxMacroblockBits <=
                           next.CapacityBits;
        for (std::int32_t mx = 0; mx < Columns; ++mx) {
            TEntry& e = Entries[static_cast<std::size_t>(my) * Columns + mx];
            const std::int32_t x = 16 * mx, y = 16 * my;
            if (!direct && !roomy) {
                const std::uint64_t need = rowChanged[mx] ? Fast::MaxMacroblockBits : e.Length + std::uint64_t{48};
                if (next.Bits + copyLength + need > next.CapacityBits) goDirect();
            }
            if (direct) {
                stream->PutBits(3, 2);  // address increment 1, intra
                image.EncodeMacroblock(stream, x, y, quantizer);
                continue;
            }
            const std::uint64_t from = oldStart + e.Start;
            e.Start = static_cast<std::uint32_t>(next.Bits + copyLength - newStart);
            if (!rowChanged[mx] && samePredictors(e.In)) {
                // The same bits as last time.
                copy(from, e.Length);
                ++Stats.Copied;
            } else if (!rowChanged[mx]) {
                // The same blocks against other predictors: the bits around
                // the three inherited DC codes are copied, those coded anew.
                flush();
                const std::uint64_t start = next.Bits;
                const std::int32_t levels[3] = {e.FirstY, e.Cb, e.Cr};
                std::uint64_t taken = 0;  // bits of the old macroblock dealt with
                for (std::int32_t k = 0; k < 3; ++k) {
                    next.Append(prev.Bytes, from + taken, e.DcAt[k] - taken);
                    taken = static_cast<std::uint64_t>(e.DcAt[k]) + e.DcLength[k];
                    std::uint32_t code;
                    std::int32_t length;
                    Fast::DcCode(levels[k] - pred[k], k, code, length);
                    e.DcAt[k] = static_cast<std::uint16_t>(next.Bits - start);
                    e.DcLength[k] = static_cast<std::uint8_t>(length);
                    next.PutBitsWide(code, length);
                }
                next.Append(prev.Bytes, from + taken, e.Length - taken);
                e.Length = static_cast<std::uint16_t>(next.Bits - start);
                for (std::int32_t k = 0; k < 3; ++k) e.In[k] = static_cast<std::int16_t>(pred[k]);
                ++Stats.Adjusted;
            } else {
                flush();
                const std::uint64_t start = next.Bits;
                for (std::int32_t k = 0; k < 3; ++k) e.In[k] = static_cast<std::int16_t>(pred[k]);
                Fast::TMacroblockDc dc;
                const std::size_t c = static_cast<std::size_t>(y / 2) * pcb.Stride + static_cast<std::size_t>(x / 2);
                Fast::WriteMacroblockBits(image.Kernels, next, py.Data + static_cast<std::size_t>(y) * py.Stride + x,
                                          py.Stride, pcb.Data + c, pcr.Data + c, pcb.Stride, quantizer, pred, dc);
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
                continue;
            }
            pred[0] = e.LastY;
            pred[1] = e.Cb;
            pred[2] = e.Cr;
        }
        row.Start = static_cast<std::uint32_t>(newStart);
        row.Length = static_cast<std::uint32_t>(next.Bits + copyLength - newStart);
        for (std::int32_t k = 0; k < 3; ++k) row.Out[k] = static_cast<std::int16_t>(pred[k]);
    }
    ++Pictures;
    if (!direct) {
        flush();
        stream->PutBitString(next.Bytes, streamed, next.Bits - streamed);
        stream->DcPredY = pred[0];
        stream->DcPredCb = pred[1];
        stream->DcPredCr = pred[2];
        Last = 1 - Last;
        Valid = true;
    }
    // As after the block writer's last block.
    stream->MvPredH = 0;
    stream->MvPredV = 0;
}
