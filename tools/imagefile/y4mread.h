// The headers of a YUV4MPEG2 stream: the stream header line, which gives the
// picture size, frame rate, interlacing, colour space and (as ffmpeg writes
// it) the sample range, and the "FRAME" line before each picture.
//
// Only what the encoder can take is accepted: progressive 8-bit 4:2:0 (C420,
// C420jpeg, C420paldv, C420mpeg2; no C tag means 420jpeg). Everything else,
// and any damage, is refused with an EY4mError that says what is wrong.
// Unknown tags and X extensions other than XCOLORRANGE are ignored, as the
// format asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sysutils.h"

class EY4mError : public Exception {
public:
    using Exception::Exception;
};

// The longest header line taken; real ones are below 100 bytes.
constexpr std::size_t Y4mMaxLine = 4096;

struct TY4mHeader {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    // Pictures per second as RateNum / RateDen; both 0 when unknown: not
    // given (RateGiven false) or given as F0:0.
    std::int32_t RateNum = 0;
    std::int32_t RateDen = 0;
    bool RateGiven = false;
    std::string Chroma = "420jpeg";  // the C tag without its letter
    bool FullRange = false;          // XCOLORRANGE=FULL: samples 0 to 255

    std::int32_t ChromaWidth() const { return static_cast<std::int32_t>((std::int64_t{Width} + 1) / 2); }
    std::int32_t ChromaHeight() const { return static_cast<std::int32_t>((std::int64_t{Height} + 1) / 2); }
    // Bytes of one picture after its FRAME line: the Y, Cb and Cr planes.
    std::uint64_t FrameBytes() const {
        return std::uint64_t(Width) * std::uint64_t(Height) +
               2 * std::uint64_t(ChromaWidth()) * std::uint64_t(ChromaHeight());
    }
};

// True when data starts with the stream signature "YUV4MPEG2 ".
bool IsY4m(const std::uint8_t* data, std::size_t size);

// Parses the stream header line, without its line feed.
TY4mHeader ParseY4mHeader(std::string_view line);

// Checks a frame header line, without its line feed: "FRAME", then nothing or
// a space and parameters (which say nothing the encoder needs).
bool IsY4mFrameHeader(std::string_view line);
