// Frames of a screen-cast stream, kept apart from the stream library so that
// they can be tested without a desktop: the 32-bit pixel layouts a stream may
// deliver, the newest frame (a stream sends one only when the screen
// changes, so every grab reads the last one again until a newer one is in),
// and the cursor a stream reports beside its frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "backend.h"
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

// The newest whole frame of a stream, copied out of the stream's buffer.
class TNewestFrame {
public:
    // A buffer the stream handed over: false (and nothing kept) when it is
    // not a whole frame (no data, a short chunk, a size of nothing).
    bool Offer(const std::uint8_t* pixels, std::size_t bytes, int width, int height, std::ptrdiff_t stride,
               TStreamPixels layout);
    bool HasFrame() const { return FSerial != 0; }
    // Counts the frames taken in; 0 before the first.
    std::uint64_t Serial() const { return FSerial; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // The newest frame into target (see ConvertFrame); black before the first.
    void CopyTo(TBitmap& target) const;
    // Forgets the frame (a new session starts from nothing).
    void Clear();

private:
    std::vector<std::uint8_t> FPixels;  // rows packed, width x 4 bytes each
    int FWidth = 0;
    int FHeight = 0;
    TStreamPixels FLayout = TStreamPixels::BGRx;
    std::uint64_t FSerial = 0;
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

}  // namespace vcl
