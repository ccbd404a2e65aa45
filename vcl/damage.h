// Where a picture may have changed since the one before, kept per 16 x 16
// block (the encoder's macroblock): a list of rectangles from a damage source
// can be long, overlap and cut blocks, while the encoder only asks which
// blocks to look at again. Marking blocks bounds the work by the picture's
// size, whatever the source reports, and gives back few rectangles.
#pragma once

#include <cstdint>
#include <vector>

#include "backend.h"

namespace vcl {

class TDamageMap {
public:
    static constexpr int kBlock = 16;

    // A picture of width x height pixels with nothing marked.
    void Reset(int width, int height);
    // Marks every block that r touches (clipped to the picture).
    void Add(const TRect& r);
    void AddAll();
    void Clear();

    bool Empty() const { return FMarked == 0; }
    bool All() const { return FMarked == FBlocks.size() && FMarked > 0; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // The marked blocks as rectangles in pixels, clipped to the picture:
    // runs of marked blocks along a block row, runs of the same columns on
    // consecutive block rows joined into one. Top to bottom, left to right.
    std::vector<TRect> Rects() const;

private:
    int FWidth = 0, FHeight = 0;
    int FColumns = 0, FRows = 0;
    std::size_t FMarked = 0;
    std::vector<std::uint8_t> FBlocks;  // FColumns x FRows, 1 = marked
};

// Band number index of count that together cover a width x height picture
// once: whole block rows, full width, top to bottom.
TRect BlockBand(int index, int count, int width, int height);

// A screen without a damage source: compares a new 32-bit grab (rows of
// fresh, freshStride bytes apart, kept's size) with kept, the previous one,
// row by row; copies the differing blocks of each row into kept and marks
// them in map (of kept's size). A row that did not change costs one memcmp.
void CopyChangedRows(TBitmap& kept, const std::uint8_t* fresh, std::ptrdiff_t freshStride, TDamageMap& map);
// The same inside area only (its left side on a block's): kept points at
// row 0 of its picture, fresh at the area's top-left pixel.
void CopyChangedRows(std::uint8_t* kept, std::ptrdiff_t keptStride, const std::uint8_t* fresh,
                     std::ptrdiff_t freshStride, const TRect& area, TDamageMap& map);

// The cursor's rectangle on the picture for an image drawn with its top-left
// at pos; empty when it is hidden.
TRect CursorRect(TPoint pos, const TCursorImage& cursor);

}  // namespace vcl
