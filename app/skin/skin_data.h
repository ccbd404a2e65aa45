// The pictures drawn by drawskin, as compiled into skin_data.cpp.
#pragma once

namespace skin_data {

struct Picture {
    const char* name;
    int width, height;
    const unsigned char* bgr;  // rows top to bottom, 3 bytes a pixel, no padding
};

extern const Picture kPictures[];
extern const int kPictureCount;

}  // namespace skin_data
