// Deterministic picture content for stream tests and benchmarks: noise, flat,
// gradients and a text-like page, each from a fixed seed.
#pragma once

#include <cstdint>
#include <string>

#include "graphics.h"

enum class TContent { Random, Flat, Gradient, Text };

inline const char* ContentName(TContent c) {
    switch (c) {
        case TContent::Random: return "random";
        case TContent::Flat: return "flat";
        case TContent::Gradient: return "gradient";
        case TContent::Text: return "text";
    }
    return "?";
}

// Small, fixed pseudo-random generator (the same sequence on every platform).
struct TRandom {
    std::uint64_t State;
    explicit TRandom(std::uint64_t seed) : State(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t Next() {
        State = State * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(State >> 33);
    }
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

// Writes the colour and, at 32 bits, a junk fourth byte the encoder must not read.
inline void PutColour(TBitmap& bmp, int x, int y, std::uint32_t rgb, TRandom& junk) {
    bmp.SetPixel(x, y, rgb);
    if (bmp.PixelFormat() == TPixelFormat::pf32bit)
        bmp.ScanLine(y)[static_cast<std::ptrdiff_t>(x) * 4 + 3] = static_cast<std::uint8_t>(junk.Next());
}

inline void FillContent(TBitmap& bmp, TContent content, std::uint64_t seed) {
    const int w = bmp.Width(), h = bmp.Height();
    TRandom rnd(seed), junk(seed + 1000);
    switch (content) {
        case TContent::Random:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) PutColour(bmp, x, y, rnd.Next() & 0xFFFFFF, junk);
            break;
        case TContent::Flat: {
            const std::uint32_t c = rnd.Next() & 0xFFFFFF;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) PutColour(bmp, x, y, c, junk);
            break;
        }
        case TContent::Gradient: {
            const int phase = static_cast<int>(rnd.Below(256));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::uint32_t r = static_cast<std::uint32_t>((x * 255) / (w > 1 ? w - 1 : 1));
                    const std::uint32_t g = static_cast<std::uint32_t>((y * 255) / (h > 1 ? h - 1 : 1));
                    const std::uint32_t b = static_cast<std::uint32_t>((x + y + phase) & 255);
                    PutColour(bmp, x, y, (r << 16) | (g << 8) | b, junk);
                }
            break;
        }
        case TContent::Text: {
            // A light page with a title bar and lines of 6 x 11 glyphs in a few
            // ink colours, as an editor or a web page shows.
            static const std::uint32_t Ink[] = {0x000000, 0x1F3FAF, 0xA01010, 0x107010, 0x606060};
            const std::uint32_t paper = 0xF8F8F4;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) PutColour(bmp, x, y, y < 24 ? 0x2B5797 : paper, junk);
            for (int top = 30; top + 11 <= h; top += 16) {
                int x = 8 + static_cast<int>(rnd.Below(4)) * 24;
                const int end = w - 8 - static_cast<int>(rnd.Below(static_cast<std::uint32_t>(w / 3 + 1)));
                std::uint32_t ink = Ink[rnd.Below(5)];
                while (x + 6 <= end) {
                    if (rnd.Below(7) == 0) {  // a space, sometimes a new colour
                        x += 6;
                        ink = Ink[rnd.Below(5)];
                        continue;
                    }
                    const std::uint32_t bits = rnd.Next();
                    for (int gy = 0; gy < 11; ++gy)
                        for (int gx = 0; gx < 5; ++gx)
                            if ((bits >> ((gy * 5 + gx) % 31)) & 1 && (gy % 5 != 4 || gx % 2 == 0))
                                PutColour(bmp, x + gx, top + gy, ink, junk);
                    x += 6;
                }
            }
            break;
        }
    }
}

inline TBitmap MakeContent(int w, int h, TPixelFormat format, TContent content, std::uint64_t seed) {
    TBitmap bmp(w, h, format);
    FillContent(bmp, content, seed);
    return bmp;
}

// FNV-1a, 64 bits: a fingerprint of a whole stream.
inline std::uint64_t Fnv1a64(const std::uint8_t* p, std::size_t n, std::uint64_t h = 0xCBF29CE484222325ull) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}
