/*
 * Paints synthetic pictures out of filled rectangles: the helpers all end in TCanvas::Fill, which
 * clips and writes the pixels, so they may be given positions outside the bitmap. Hash supplies
 * the variety and Rgb packs the colours. DrawScreen keeps no state and repaints the whole picture
 * back to front from the frame number, so frames can be drawn in any order.
 */
#include "synthscreens.h"

#include <algorithm>
#include <cstdint>

#include "synthdraw.h"

namespace Synth {

void TCanvas::Fill(int x0, int y0, int x1, int y1, std::uint32_t rgb) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, Bitmap.Width());
    y1 = std::min(y1, Bitmap.Height());
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* p = Bitmap.ScanLine(y) + x0 * Bpp;
        for (int x = x0; x < x1; ++x, p += Bpp) {
            // Byte order is blue, green, red; with Bpp 4 the fourth byte keeps its value.
            p[0] = static_cast<std::uint8_t>(rgb);
            p[1] = static_cast<std::uint8_t>(rgb >> 8);
            p[2] = static_cast<std::uint8_t>(rgb >> 16);
        }
    }
}

// Each step can be undone (shifted xor, odd multiplier), so different inputs never share a result;
// 0 stays 0. Another constant would change the look of every picture.
std::uint32_t Hash(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    v ^= v >> 16;
    return v;
}

// Clamping keeps a sum such as 255 + 23 in Photo from spilling into the next channel.
std::uint32_t Rgb(int r, int g, int b) {
    return (std::uint32_t(std::clamp(r, 0, 255)) << 16) | (std::uint32_t(std::clamp(g, 0, 255)) << 8) |
           std::uint32_t(std::clamp(b, 0, 255));
}

// A pseudo glyph of 5 x 7 dots in a 7 x 11 cell; words of 2 to 9 letters.
void Text(TCanvas& c, int x, int y, int x1, std::uint32_t seed, int letters, std::uint32_t rgb) {
    int left = x;
    int word = 2 + Hash(seed) % 8;
    for (int i = 0; i < letters; ++i) {
        if (x + 7 > x1) {
            x = left;
            y += 13;
        }
        // A word of 2 lets two letters through before the count falls to -1; the gap is 5 pixels
        // wide and uses up one of letters.
        if (--word < 0) {
            word = 2 + Hash(seed + i * 7919u) % 8;
            x += 5;
            continue;
        }
        // Depends on seed and index alone, so raising letters adds to the end and leaves the text
        // before it unchanged.
        const std::uint32_t bits = Hash(seed * 31u + i);
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx)
                // Columns 0 and 4 stand for stems, so letters look like strokes.
                if ((bits >> ((gy * 5 + gx) % 32)) & 1 || ((gx == 0 || gx == 4) && (bits & 3) == 0))
                    c.Put(x + gx, y + 2 + gy, rgb);
        x += 7;
    }
}

void Window(TCanvas& c, int x, int y, int w, int h, std::uint32_t seed, int typed) {
    c.Fill(x + 4, y + 4, x + w + 4, y + h + 4, Rgb(40, 40, 48));  // shadow
    c.Fill(x, y, x + w, y + h, Rgb(250, 250, 250));
    for (int i = 0; i < 24; ++i) c.Fill(x, y + i, x + w, y + i + 1, Rgb(30 + i * 3, 80 + i * 4, 170 + i * 3));
    Text(c, x + 8, y + 6, x + w - 60, seed, 14, Rgb(255, 255, 255));
    for (int b = 0; b < 3; ++b) c.Fill(x + w - 22 - b * 20, y + 5, x + w - 8 - b * 20, y + 19, Rgb(220, 80 - b * 20, 60));
    c.Fill(x, y + 24, x + w, y + 46, Rgb(236, 236, 236));  // menu bar
    Text(c, x + 8, y + 28, x + w - 8, seed + 1, 30, Rgb(20, 20, 20));
    // Caps the text at roughly what fits above the button: 960 x 648 allows 137 * 42 = 5754 cells.
    // Below a height of 100 the product is 0 or less and Text draws nothing.
    Text(c, x + 12, y + 54, x + w - 12, seed + 2, std::min(typed, (w / 7) * ((h - 100) / 13)), Rgb(0, 0, 0));
    c.Fill(x + w - 96, y + h - 34, x + w - 12, y + h - 10, Rgb(210, 210, 210));  // button
    c.Fill(x + w - 95, y + h - 33, x + w - 13, y + h - 11, Rgb(225, 225, 230));
    Text(c, x + w - 84, y + h - 31, x + w - 14, seed + 3, 8, Rgb(0, 0, 0));
}

void Photo(TCanvas& c, int x, int y, int w, int h, int frame) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const int u = i * 256 / std::max(w, 1), v = j * 256 / std::max(h, 1);
            // Column i gets the grain that column i + 1 had a frame earlier, so the grain drifts
            // left while the colours stay.
            const int n = static_cast<int>(Hash((i + frame) * 65537u + j) % 24);
            c.Put(x + i, y + j, Rgb(u + n, (u + v) / 2 + n, 255 - v + n));
        }
}

void Cursor(TCanvas& c, int x, int y) {
    for (int j = 0; j < 18; ++j) {
        c.Fill(x, y + j, x + j * 2 / 3 + 1, y + j + 1, Rgb(0, 0, 0));
        // In row 9, 7 black pixels get 4 white ones inside; up to row 4 the white span is empty.
        if (j > 1 && j < 16) c.Fill(x + 1, y + j, x + j * 2 / 3 - 1, y + j + 1, Rgb(255, 255, 255));
    }
}

}  // namespace Synth

using namespace Synth;

void DrawScreen(TBitmap& bitmap, int frame) {
    TCanvas c{bitmap, BytesPerPixel(bitmap.PixelFormat())};
    const int w = bitmap.Width(), h = bitmap.Height();
    for (int y = 0; y < h; ++y) c.Fill(0, y, w, y + 1, Rgb(20, 60 + y * 100 / std::max(h, 1), 120 + y * 80 / std::max(h, 1)));
    for (int i = 0; i < 6; ++i) {  // desktop icons
        c.Fill(16, 16 + i * 72, 56, 56 + i * 72, Rgb(200 - i * 20, 160, 40 + i * 30));
        Text(c, 10, 58 + i * 72, 70, 100 + i, 8, Rgb(255, 255, 255));
    }
    Window(c, w / 8, h / 10, w / 2, h * 6 / 10, 7, 40 + frame * 25);
    Photo(c, w / 2 + w / 16, h / 5, w / 4, h / 3, frame);
    // A window that is dragged across the screen.
    const int mx = (frame * 24) % std::max(w / 2, 1), my = h / 3 + (frame * 9) % std::max(h / 4, 1);
    Window(c, w / 3 + mx / 2, my, w * 3 / 8, h * 4 / 10, 11, 400);
    c.Fill(0, h - 40, w, h, Rgb(32, 32, 40));  // task bar
    for (int i = 0; i < 8; ++i) c.Fill(60 + i * 48, h - 34, 92 + i * 48, h - 6, Rgb(90 + i * 15, 120, 200 - i * 10));
    Text(c, w - 80, h - 28, w - 4, 1000 + frame / 8, 5, Rgb(230, 230, 230));
    // The fixed distance from the window's corner keeps the arrow on its title bar, as in a drag.
    Cursor(c, w / 3 + mx / 2 + 40, my + 10);
}
