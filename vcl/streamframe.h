// Frames of a screen-cast stream, kept apart from the stream library so that
// they can be tested without a desktop: the 32-bit pixel layouts a stream may
// deliver, the reading of one buffer the stream hands over (its picture and
// its metadata, each held to the size the stream negotiated), the newest
// frame (a stream sends one only when the screen changes, so every grab
// reads the last one again until a newer one is in), and the cursor a stream
// reports beside its frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "backend.h"
#include "capture.h"
#include "damage.h"
#include "graphics.h"

namespace vcl {

// Byte order in memory of one 32-bit pixel; x is a byte nobody reads.
enum class TStreamPixels { BGRx, BGRA, RGBx, RGBA, xRGB, ARGB, xBGR, ABGR };

// Where blue, green, red and alpha lie in a pixel of that layout (alpha
// where the layout has a padding byte).
struct TPixelOrder {
    int B, G, R, A;
};
TPixelOrder PixelOrder(TStreamPixels layout);

// Copies a frame's pixels into target, a 32-bit bitmap (blue, green, red,
// unread byte), over the part that both cover; the rest of target is left as
// it is. stride: bytes from one row of the source to the next.
void ConvertFrame(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride, TStreamPixels layout,
                  TBitmap& target);

// Copies the rectangle r of a frame's pixels into the same place of target,
// a 32-bit bitmap; r is clipped to both.
void ConvertFrameRect(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride, TStreamPixels layout,
                      TBitmap& target, const TRect& r);

// The newest whole frame of a stream, copied out of the stream's buffer, and
// where it changed since the last TakeChanges.
class TNewestFrame {
public:
    // Frames after which every row has been copied from the stream again,
    // whatever its damage said.
    static constexpr int kRecheckFrames = 32;

    // A buffer the stream handed over: false (and nothing kept) when it is
    // not a whole frame (no data, a short chunk, a size of nothing). Without
    // damage, or with damage on a frame of another size or layout than the
    // one kept, it is copied whole. With damage (the stream's word for
    // where this frame differs from the one before) only the blocks inside
    // it are copied, and one band of rows in turn whatever it says, so that
    // a wrong report is mended within kRecheckFrames frames.
    bool Offer(const std::uint8_t* pixels, std::size_t bytes, int width, int height, std::ptrdiff_t stride,
               TStreamPixels layout, const std::vector<TRect>* damage = nullptr);
    bool HasFrame() const { return FSerial != 0; }
    // Counts the frames taken in; 0 before the first.
    std::uint64_t Serial() const { return FSerial; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // The newest frame into target (see ConvertFrame); black before the first.
    void CopyTo(TBitmap& target) const;
    // The newest frame into target, a 32-bit bitmap of the frame's size that
    // holds what the previous TakeChanges put there: only the blocks that
    // changed since are converted; says which. Anything else (the first
    // call, a new size, a recheck of everything) is the whole frame.
    TScreenChanges TakeChanges(TBitmap& target, const TRect& recheck);
    // Forgets the frame (a new session starts from nothing).
    void Clear();

private:
    std::vector<std::uint8_t> FPixels;  // rows packed, width x 4 bytes each
    int FWidth = 0;
    int FHeight = 0;
    TStreamPixels FLayout = TStreamPixels::BGRx;
    std::uint64_t FSerial = 0;
    TDamageMap FChanged;   // since the last TakeChanges
    bool FAll = true;      // everything, whatever FChanged says
    int FBand = 0;         // the next band copied whatever the damage says
};

// The cursor as a stream describes it beside its frames: an id (0: no
// cursor), the pointer's position on the stream's picture, and now and then
// a new bitmap (straight alpha), which stays until the next one comes.
class TStreamCursor {
public:
    struct TBitmapUpdate {
        TStreamPixels Layout = TStreamPixels::BGRA;
        int Width = 0;
        int Height = 0;
        std::ptrdiff_t Stride = 0;
        const std::uint8_t* Pixels = nullptr;
        std::size_t Bytes = 0;
    };
    void Update(std::uint32_t id, int x, int y, int hotX, int hotY, const std::optional<TBitmapUpdate>& bitmap);
    // The cursor in the recorder's form (premultiplied); hidden while the
    // stream reports none or has not yet sent a bitmap.
    TCursorImage Image() const;
    TPoint Position() const { return {FX, FY}; }
    void Clear() { *this = TStreamCursor{}; }

private:
    std::uint32_t FId = 0;
    int FX = 0, FY = 0;
    TCursorImage FImage;
};

// Sizes of PipeWire's metadata structures as they lie in a buffer
// (spa_meta_cursor, spa_meta_bitmap, spa_meta_region); the stream's side
// holds them to the library's own.
constexpr std::size_t kCursorMetaBytes = 28, kBitmapMetaBytes = 20, kRegionMetaBytes = 16;

// One buffer of the stream in plain terms, as PipeWire's spa_buffer hands it
// over: the first data plane with its chunk, and the metadata areas, each
// with the size that the stream negotiated for it (not the size offered).
struct TStreamBuffer {
    // The negotiated picture.
    int Width = 0;
    int Height = 0;
    TStreamPixels Layout = TStreamPixels::BGRx;
    // The data plane: MaxSize mapped bytes at Data (none: not mapped), of
    // which the chunk says which part holds the picture.
    const std::uint8_t* Data = nullptr;
    std::size_t MaxSize = 0;
    std::uint32_t ChunkOffset = 0;
    std::uint32_t ChunkSize = 0;
    std::int32_t ChunkStride = 0;  // 0 or less: rows packed
    bool Corrupted = false;        // the header's or the chunk's flag
    // Cursor metadata (spa_meta_cursor, with a spa_meta_bitmap inside):
    // CursorSize bytes at Cursor, none when the buffer carries none.
    const std::uint8_t* Cursor = nullptr;
    std::size_t CursorSize = 0;
    // Damage metadata: an array of spa_meta_region in DamageSize bytes,
    // ended by the area's end or by a region of no size.
    const std::uint8_t* Damage = nullptr;
    std::size_t DamageSize = 0;
    // The pixel layout of a cursor bitmap's video format, none when the
    // format is not one of the 32-bit layouts.
    std::optional<TStreamPixels> (*LayoutOf)(std::uint32_t format) = nullptr;
};

// The cursor of one buffer's metadata.
struct TStreamCursorMeta {
    std::uint32_t Id = 0;  // 0: no cursor on the picture
    int X = 0, Y = 0;
    int HotX = 0, HotY = 0;
    // A new bitmap (one with no pixels hides the cursor), or none: the last one stays.
    std::optional<TStreamCursor::TBitmapUpdate> Bitmap;
};

// What one buffer holds, every pointer inside the buffer's bounds.
struct TStreamContents {
    // The picture, Width x Height of the buffer, rows Stride bytes apart in
    // Bytes bytes; no Pixels when the buffer holds no picture.
    const std::uint8_t* Pixels = nullptr;
    std::size_t Bytes = 0;
    std::ptrdiff_t Stride = 0;
    std::optional<TStreamCursorMeta> Cursor;  // none: no readable cursor metadata
    // The parts of the picture that changed since the last buffer, clipped to
    // it; without damage metadata (HasDamage false) the whole picture may have.
    bool HasDamage = false;
    std::vector<TRect> Damage;
};

TStreamContents ReadStreamBuffer(const TStreamBuffer& buffer);

}  // namespace vcl
