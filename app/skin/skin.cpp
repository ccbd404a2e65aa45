#include "skin.h"

#include <string>

#include "sysutils.h"

namespace {

struct PictureSize {
    std::string_view name;
    int width, height;
};

constexpr PictureSize kSizes[] = {
    {"Image1", 250, 120}, {"Image2", 38, 40},  {"Image3", 38, 40},  {"Image4", 38, 40},
    {"Image5", 20, 13},   {"Image6", 20, 20},  {"Image7", 23, 23},  {"Image8", 23, 23},
    {"Image9", 23, 23},   {"Image10", 23, 23}, {"Image11", 23, 23}, {"Image12", 23, 23},
    {"Image13", 23, 23},  {"Image14", 23, 23}, {"Image15", 23, 23}, {"Image16", 23, 23},
    {"About", 79, 73},
};

}  // namespace

TBitmap SkinPicture(std::string_view name) {
    for (const PictureSize& s : kSizes) {
        if (s.name != name) continue;
        TBitmap b(s.width, s.height, TPixelFormat::pf24bit);
        const std::uint32_t c = name == "Image1" ? 0x30343Cu : 0x5060A0u;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) b.SetPixel(x, y, c);
        return b;
    }
    throw Exception("Unknown skin picture: " + std::string(name));
}
