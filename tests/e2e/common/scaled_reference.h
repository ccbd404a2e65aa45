// Screens beyond 4095 pixels in the end-to-end tests: the picture a recording
// of such a screen must show, made by ImageMagick from a screenshot (its own
// scaling, not the recorder's), and PPM files to hand pictures to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_program.h"
#include "graphics.h"

namespace e2e {

inline TBitmap ReadPpm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w < 1 || h < 1 || max != 255) return TBitmap(0, 0, TPixelFormat::pf32bit);
    TBitmap out(w, h, TPixelFormat::pf32bit);
    std::string row(static_cast<size_t>(w) * 3, '\0');
    for (int y = 0; y < h && in.read(row.data(), static_cast<std::streamsize>(row.size())); ++y)
        for (int x = 0; x < w; ++x) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(&row[static_cast<size_t>(x) * 3]);
            out.SetPixel(x, y, std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
        }
    return in ? out : TBitmap(0, 0, TPixelFormat::pf32bit);
}

inline void WritePpm(const fs::path& file, const TBitmap& pic) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << pic.Width() << " " << pic.Height() << "\n255\n";
    std::string row(static_cast<size_t>(pic.Width()) * 3, '\0');
    for (int y = 0; y < pic.Height(); ++y) {
        for (int x = 0; x < pic.Width(); ++x) {
            const std::uint32_t c = pic.Pixel(x, y);
            row[static_cast<size_t>(x) * 3] = static_cast<char>(c >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<char>(c >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<char>(c);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// A screen (a picture, or an image file ImageMagick reads) shrunk to w x h by
// ImageMagick with one of its operators:
// "-scale" (the mean of the area each pixel covers, as the recorder scales),
// "-filter Box -resize" (the mean of the pixels whose centres the box holds,
// which at a ratio of 1.25 is one or two of them) or "-resize" (its default,
// a Lanczos filter when shrinking). An empty picture when convert fails.
inline TBitmap ReferenceScalingOf(const fs::path& image, int w, int h, const std::string& how, const fs::path& dir) {
    const fs::path out = dir / "reference-out.ppm";
    const std::string size = std::to_string(w) + "x" + std::to_string(h) + "!";
    const e2e::Run r =
        Capture("convert '" + image.string() + "' " + how + " '" + size + "' -depth 8 '" + out.string() + "' 2>&1");
    EXPECT_EQ(r.Code, 0) << r.Out;
    TBitmap pic = ReadPpm(out);
    fs::remove(out);
    return pic;
}

inline TBitmap ReferenceScaling(const TBitmap& screen, int w, int h, const std::string& how, const fs::path& dir) {
    const fs::path in = dir / "reference-in.ppm";
    WritePpm(in, screen);
    TBitmap pic = ReferenceScalingOf(in, w, h, how, dir);
    fs::remove(in);
    return pic;
}

}  // namespace e2e
