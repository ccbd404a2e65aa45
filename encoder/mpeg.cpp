#include "mpeg.h"

#include <cstring>
#include <exception>
#include <new>

#include "sysutils.h"

static const char* const InitFailed = "Corvexa initialization failed.\rCheck the input parameters.";

// Whole pictures per second for each picture_rate code - 1.
static const std::int32_t FrameRates[8] = {24, 24, 25, 30, 30, 50, 60, 60};

TMpeg::TMpeg() : Image(new TMpegImage), Stream(nullptr) {
    try {
        Stream = new TMpegStream;
    } catch (...) {
        delete Image;
        throw;
    }
}

TMpeg::~TMpeg() noexcept(false) {
    std::exception_ptr failure;
    if (Initialized) {
        try {
            Stream->FlushBuffer();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    delete Reuse;
    delete Stream;
    delete Image;
    if (failure && std::uncaught_exceptions() == 0) std::rethrow_exception(failure);
}

void TMpeg::Init(int width, int height, int quantizer, std::uint8_t rateIndex, TStream* output, Fast::TIsa isa) {
    // A rate index past the table would declare a picture_rate the standard
    // leaves undefined; no output would fail at the first write.
    if (width < 1 || width > 4095 || height < 1 || height > 4095 || quantizer < 1 || quantizer > 31 ||
        rateIndex > 7 || output == nullptr || Initialized || !Fast::IsaSupported(isa))
        throw Exception(InitFailed);
    Image->SetIsa(isa);
    Image->SetSize(width, height);
    Stream->Open(output);
    Stream->WriteSequenceHeader(width, height, rateIndex + 1);
    Stream->WriteGopHeader(0, 1);
    Stream->PrepareSkippedSlice(Image->MacroblockCount());
    Quantizer = quantizer;
    FramesPerSecond = FrameRates[rateIndex];
    FrameCount = 0;
    Initialized = true;
    if (WantReuse) StartReuse();
}

void TMpeg::StartReuse() {
    auto* reuse = new (std::nothrow) TMpegReuse;
    if (reuse == nullptr) return;
    try {
        reuse->Allocate(Image->Width(), Image->Height());
    } catch (const std::bad_alloc&) {
        // Coding needs none of it: the pictures cost what they did before.
        delete reuse;
        return;
    }
    reuse->RowCompare = RowCompare;
    Reuse = reuse;
}

void TMpeg::SetRowCompare(bool on) {
    RowCompare = on;
    if (Reuse != nullptr) Reuse->RowCompare = on;
}

void TMpeg::SetReuse(bool on) {
    WantReuse = on;
    if (!Initialized) return;
    if (on && Reuse == nullptr) StartReuse();
    if (!on) {
        delete Reuse;
        Reuse = nullptr;
    }
}

void TMpeg::CheckFrame(const TBitmap* bitmap) const {
    if (!Initialized) throw Exception("Corvexa not initialized");
    if (bitmap->Height() != Image->Height()) throw Exception("Corvexa: Bitmap has different size");
    if (bitmap->Width() != Image->Width()) throw Exception("Corvexa: Bitmap has different size");
    const TPixelFormat format = bitmap->PixelFormat();
    if (format != TPixelFormat::pf24bit && format != TPixelFormat::pf32bit)
        throw Exception("Corvexa: Bitmap must be 24 or 32 bit");
}

void TMpeg::AddFrame(const TBitmap* bitmap, std::span<const TMpegRect> changed) {
    CheckFrame(bitmap);
    if (FrameCount > FramesPerSecond) Stream->WriteGopHeader(FrameCount, FramesPerSecond);
    if (Reuse != nullptr)
        Reuse->Encode(*Image, bitmap, Quantizer, Stream, changed, true);
    else
        Image->EncodeBitmap(bitmap, bitmap->PixelFormat(), Quantizer, Stream);
    ++FrameCount;
}

void TMpeg::AddFrame(const TBitmap* bitmap) {
    CheckFrame(bitmap);
    const TPixelFormat format = bitmap->PixelFormat();
    // The size is already the bitmap's; converting writes nothing to the
    // stream, so the group header may go first and the conversion run along
    // with the coding.
    Image->SetSize(bitmap->Width(), bitmap->Height());
    // Once past one second's worth, every I picture opens a group of its own.
    if (FrameCount > FramesPerSecond) Stream->WriteGopHeader(FrameCount, FramesPerSecond);
    if (Reuse != nullptr)
        Reuse->Encode(*Image, bitmap, Quantizer, Stream, {}, false);
    else
        Image->EncodeBitmap(bitmap, format, Quantizer, Stream);
    ++FrameCount;
}

// The visible w x h samples into the plane, the rest of its buffer filled
// from the nearest edge sample, as a converted bitmap's planes are.
static void LoadPlane(TImageBW& plane, const std::uint8_t* src, std::ptrdiff_t stride, std::int32_t w, std::int32_t h) {
    const std::size_t s = static_cast<std::size_t>(plane.Stride), width = static_cast<std::size_t>(w);
    for (std::int32_t y = 0; y < h; ++y, src += stride) {
        std::uint8_t* row = plane.Data + static_cast<std::size_t>(y) * s;
        std::memcpy(row, src, width);
        std::memset(row + width, row[width - 1], s - width);
    }
    const std::uint8_t* last = plane.Data + static_cast<std::size_t>(h - 1) * s;
    for (std::int32_t y = h; y < plane.PaddedHeight; ++y) std::memcpy(plane.Data + static_cast<std::size_t>(y) * s, last, s);
}

void TMpeg::AddPlanes(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* cb, const std::uint8_t* cr,
                      std::ptrdiff_t cStride) {
    if (!Initialized) throw Exception("Corvexa not initialized");
    const std::int32_t w = Image->Width(), h = Image->Height();
    // A chrominance plane's buffer holds the half of the luminance grid,
    // which covers (w + 1) / 2 samples: the column an odd width leaves over
    // is kept rather than replaced by its neighbour.
    // The planes no longer hold what the kept pixels give.
    if (Reuse != nullptr) Reuse->Drop();
    LoadPlane(Image->PlaneY, y, yStride, w, h);
    LoadPlane(Image->PlaneCb, cb, cStride, (w + 1) / 2, (h + 1) / 2);
    LoadPlane(Image->PlaneCr, cr, cStride, (w + 1) / 2, (h + 1) / 2);
    if (FrameCount > FramesPerSecond) Stream->WriteGopHeader(FrameCount, FramesPerSecond);
    Image->EncodeIntraPicture(Quantizer, Stream);
    ++FrameCount;
}

void TMpeg::AddSkippedFrames(int count) {
    Stream->WriteSkippedPictures(Image->MacroblockCount(), count);
    FrameCount += count;
}
