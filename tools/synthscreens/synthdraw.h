// The drawing helpers of the synthetic screens: shared by the demo screens
// (synthscreens.cpp) and the desktop sessions (sessions.cpp).
#pragma once

#include <cstdint>

#include "graphics.h"

namespace Synth {

// Fills and single pixels on a 24- or 32-bit bitmap, clipped to it.
struct TCanvas {
    TBitmap& Bitmap;
    int Bpp;

    void Fill(int x0, int y0, int x1, int y1, std::uint32_t rgb);
    void Put(int x, int y, std::uint32_t rgb) { Fill(x, y, x + 1, y + 1, rgb); }
};

std::uint32_t Hash(std::uint32_t v);
std::uint32_t Rgb(int r, int g, int b);
// Pseudo text in 7 x 11 cells from (x, y), wrapping before x1 in lines 13
// pixels apart; letters cells, of words of 2 to 9 letters from seed.
void Text(TCanvas& c, int x, int y, int x1, std::uint32_t seed, int letters, std::uint32_t rgb);
// A window: shadow, title bar, menu, typed letters of text, a button.
void Window(TCanvas& c, int x, int y, int w, int h, std::uint32_t seed, int typed);
// A photo-like panel, its grain moving with frame.
void Photo(TCanvas& c, int x, int y, int w, int h, int frame);
// The mouse arrow, 12 x 18 pixels from its tip.
void Cursor(TCanvas& c, int x, int y);

}  // namespace Synth
