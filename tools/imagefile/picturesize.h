// The picture sizes the encoder codes (its sequence header has twelve bits a
// side), checked by every reader as soon as a header gives the size, so that
// no file can make a reader allocate more than such a picture needs; and the
// one message for a size outside them, whichever input it came from.
#pragma once

#include <cstdint>
#include <string>

constexpr int PictureMaxSide = 4095;

inline bool PictureSizeFits(std::int64_t width, std::int64_t height) {
    return width >= 1 && width <= PictureMaxSide && height >= 1 && height <= PictureMaxSide;
}

// "each side 1 to 4095", for messages about sizes.
inline std::string PictureSideRange() { return "each side 1 to " + std::to_string(PictureMaxSide); }

inline std::string PictureSizeMessage(std::int64_t width, std::int64_t height) {
    return "picture size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range (" +
           PictureSideRange() + ")";
}
