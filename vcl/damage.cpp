#include "damage.h"

#include <algorithm>
#include <cstring>

#include "draw.h"

namespace vcl {

void TDamageMap::Reset(int width, int height) {
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
    FColumns = (FWidth + kBlock - 1) / kBlock;
    FRows = (FHeight + kBlock - 1) / kBlock;
    FBlocks.assign(static_cast<std::size_t>(FColumns) * FRows, 0);
    FMarked = 0;
}

void TDamageMap::Add(const TRect& rect) {
    const TRect r = IntersectRect(rect, {0, 0, FWidth, FHeight});
    if (IsEmpty(r)) return;
    const int c0 = r.Left / kBlock, c1 = (r.Right - 1) / kBlock;
    for (int row = r.Top / kBlock; row <= (r.Bottom - 1) / kBlock; ++row) {
        std::uint8_t* b = &FBlocks[static_cast<std::size_t>(row) * FColumns];
        for (int c = c0; c <= c1; ++c) {
            FMarked += b[c] == 0;
            b[c] = 1;
        }
    }
}

void TDamageMap::AddAll() { Add({0, 0, FWidth, FHeight}); }

void TDamageMap::Clear() {
    std::fill(FBlocks.begin(), FBlocks.end(), std::uint8_t{0});
    FMarked = 0;
}

std::vector<TRect> TDamageMap::Rects() const {
    std::vector<TRect> out;
    if (FMarked == 0) return out;
    // Runs of the row above that may still grow downwards: their index in out.
    std::vector<std::size_t> open, next;
    for (int row = 0; row < FRows; ++row) {
        const std::uint8_t* b = &FBlocks[static_cast<std::size_t>(row) * FColumns];
        const int top = row * kBlock, bottom = std::min(top + kBlock, FHeight);
        next.clear();
        std::size_t o = 0;
        for (int c = 0; c < FColumns;) {
            // Most of a row is unmarked: skip to its next mark at once.
            const void* mark = std::memchr(b + c, 1, static_cast<std::size_t>(FColumns - c));
            if (!mark) break;
            c = static_cast<int>(static_cast<const std::uint8_t*>(mark) - b);
            int e = c;
            while (e < FColumns && b[e]) ++e;
            const int left = c * kBlock, right = std::min(e * kBlock, FWidth);
            // Both rows' runs go left to right: skip the open ones that end before this one.
            while (o < open.size() && out[open[o]].Right <= left) ++o;
            if (o < open.size() && out[open[o]].Left == left && out[open[o]].Right == right) {
                out[open[o]].Bottom = bottom;
                next.push_back(open[o]);
            } else {
                out.push_back({left, top, right, bottom});
                next.push_back(out.size() - 1);
            }
            c = e;
        }
        open.swap(next);
    }
    return out;
}

TRect BlockBand(int index, int count, int width, int height) {
    const int rows = (height + TDamageMap::kBlock - 1) / TDamageMap::kBlock;
    const int band = index % count;
    const int top = band * rows / count * TDamageMap::kBlock, bottom = (band + 1) * rows / count * TDamageMap::kBlock;
    return {0, std::min(top, height), width, std::min(bottom, height)};
}

void CopyChangedRows(std::uint8_t* kept, std::ptrdiff_t keptStride, const std::uint8_t* fresh,
                     std::ptrdiff_t freshStride, const TRect& area, TDamageMap& map) {
    if (IsEmpty(area)) return;
    const std::size_t rowBytes = static_cast<std::size_t>(area.Width()) * 4, blockBytes = TDamageMap::kBlock * 4;
    const int blocks = (area.Width() + TDamageMap::kBlock - 1) / TDamageMap::kBlock;
    auto bytes = [&](int b) { return std::min(blockBytes, rowBytes - b * blockBytes); };
    for (int y = area.Top; y < area.Bottom; ++y) {
        std::uint8_t* row = kept + y * keptStride + static_cast<std::ptrdiff_t>(area.Left) * 4;
        const std::uint8_t* in = fresh + (y - area.Top) * freshStride;
        if (std::memcmp(row, in, rowBytes) == 0) continue;
        // The first and the last block that differ; what lies between is copied whole.
        int first = 0, last = blocks - 1;
        while (std::memcmp(row + first * blockBytes, in + first * blockBytes, bytes(first)) == 0) ++first;
        while (std::memcmp(row + last * blockBytes, in + last * blockBytes, bytes(last)) == 0) --last;
        const std::size_t from = first * blockBytes, to = last * blockBytes + bytes(last);
        std::memcpy(row + from, in + from, to - from);
        map.Add({area.Left + first * TDamageMap::kBlock, y, area.Left + (last + 1) * TDamageMap::kBlock, y + 1});
    }
}

void CopyChangedRows(TBitmap& kept, const std::uint8_t* fresh, std::ptrdiff_t freshStride, TDamageMap& map) {
    if (kept.Height() == 0) return;
    CopyChangedRows(kept.ScanLine(0), kept.RowBytes(), fresh, freshStride, BitmapRect(kept), map);
}

TRect CursorRect(TPoint pos, const TCursorImage& cursor) {
    if (!cursor.Visible || cursor.Width <= 0 || cursor.Height <= 0) return {};
    return {pos.X, pos.Y, pos.X + cursor.Width, pos.Y + cursor.Height};
}

}  // namespace vcl
