/*
 * Plays scripted desktop use tick by tick into two bitmaps and lists the rectangles each tick
 * touched. Next advances the tick, has Draw update FScene, which never holds the pointer, then
 * copies the listed rectangles to FScreen and draws the arrow on top. Draw builds the scene at
 * tick 0 and afterwards paints over what earlier ticks left, so ticks must run in order and a
 * later change must go through Damage, or FScreen keeps old pixels. The content comes from Hash
 * and the tick, with no clock or random source.
 */
#include "sessions.h"

#include <algorithm>
#include <cstring>

#include "synthdraw.h"

using namespace Synth;

namespace {

constexpr int CellW = 7, CellH = 13;  // a letter's cell in the editor and the terminal

// One pseudo letter of 5 x 7 dots at the top left of its cell.
void Glyph(TCanvas& c, int x, int y, std::uint32_t seed, std::uint32_t rgb) {
    // 35 dots take their bits from a 32-bit hash, so % 32 gives the last three dots bits 0 to 2
    // again. Where the two lowest bits are 0, columns 0 and 4 are solid.
    const std::uint32_t bits = Hash(seed);
    for (int gy = 0; gy < 7; ++gy)
        for (int gx = 0; gx < 5; ++gx)
            if ((bits >> ((gy * 5 + gx) % 32)) & 1 || ((gx == 0 || gx == 4) && (bits & 3) == 0))
                c.Put(x + gx, y + 3 + gy, rgb);
}

// A line of words: letter i is blank where a word ends.
bool IsLetter(std::uint32_t line, int i) { return Hash(line * 131u + static_cast<std::uint32_t>(i) / 3u) % 7 != 0; }

// A photograph as wallpaper: sky, hills and the grain of a picture.
void Wallpaper(TCanvas& c, int w, int h) {
    for (int y = 0; y < h; ++y) {
        std::uint8_t* p = c.Bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, p += c.Bpp) {
            // The ridge is a broken line with a corner every 64 pixels, at one of five heights;
            // 256 is 64 columns times 4 height steps. With h = 800 and corner values 1 and 3 the
            // corners lie at 425 and 475, and x % 64 = 32 gives 400 + 25 + 25 = 450.
            const int hill = h / 2 + (h / 8) * static_cast<int>(Hash(static_cast<std::uint32_t>(x / 64)) % 5) / 4 +
                             ((x % 64) * (static_cast<int>(Hash(static_cast<std::uint32_t>(x / 64 + 1)) % 5) -
                                          static_cast<int>(Hash(static_cast<std::uint32_t>(x / 64)) % 5)) *
                              (h / 8)) / 256;
            const int grain = static_cast<int>(Hash(static_cast<std::uint32_t>(y) * 7919u + static_cast<std::uint32_t>(x)) % 9);
            const std::uint32_t rgb = y < hill ? Rgb(90 + y * 80 / h + grain, 140 + y * 60 / h + grain, 220 - y * 40 / h + grain)
                                               : Rgb(40 + grain + (x * 7 + y * 3) % 23, 110 - (y - hill) * 50 / h + grain, 50 + grain);
            // Written without Fill's clipping, so w and h must not exceed the bitmap; the fourth
            // byte of a 32-bit pixel is left alone.
            p[0] = static_cast<std::uint8_t>(rgb);
            p[1] = static_cast<std::uint8_t>(rgb >> 8);
            p[2] = static_cast<std::uint8_t>(rgb >> 16);
        }
    }
}

void Desktop(TCanvas& c, int w, int h) {
    Wallpaper(c, w, h);
    for (int i = 0; i < 6; ++i) {  // desktop icons
        c.Fill(16, 16 + i * 72, 56, 56 + i * 72, Rgb(200 - i * 20, 160, 40 + i * 30));
        Text(c, 10, 58 + i * 72, 70, 100 + i, 8, Rgb(255, 255, 255));
    }
    c.Fill(0, h - 40, w, h, Rgb(32, 32, 40));  // task bar
    for (int i = 0; i < 8; ++i) c.Fill(60 + i * 48, h - 34, 92 + i * 48, h - 6, Rgb(90 + i * 15, 120, 200 - i * 10));
    Text(c, w - 80, h - 28, w - 4, 1000, 5, Rgb(230, 230, 230));
}

struct TBox {
    int X, Y, W, H;
};

}  // namespace

const char* SessionName(TSession session) {
    switch (session) {
        case TSession::Idle: return "idle";
        case TSession::Typing: return "typing";
        case TSession::Terminal: return "terminal";
        case TSession::Video: return "video";
        case TSession::Scrolling: return "scrolling";
        case TSession::Switching: return "switching";
    }
    return "?";
}

struct TDesktopSession::TState {
    TBox Editor{}, Terminal{}, Video{};
    TBox Windows[3]{};
    int Front = 0;
};

TDesktopSession::TDesktopSession(TSession session, int width, int height, TPixelFormat format)
    : FSession(session), FScene(width, height, format), FScreen(width, height, format), FState(new TState) {
    const int w = width, h = height;
    TState& s = *FState;
    s.Editor = {w / 8, h / 10, w / 2, h * 6 / 10};
    s.Terminal = {w * 3 / 10, h / 6, w * 6 / 10, h * 6 / 10};
    // The full 640 x 360 needs a screen of 1280 x 720; at 1024 x 768 the box is 512 x 360 at (192,
    // 184).
    s.Video = {std::max(0, w / 2 - 320), std::max(0, h / 2 - 200), std::min(640, w / 2), std::min(360, h / 2)};
    s.Windows[0] = {w / 10, h / 10, w * 5 / 10, h * 6 / 10};
    s.Windows[1] = {w * 3 / 10, h / 5, w * 6 / 10, h * 5 / 10};
    s.Windows[2] = {w / 5, h * 3 / 10, w * 5 / 10, h * 5 / 10};
    FPointerX = w * 2 / 3;
    FPointerY = h * 2 / 3;
}

// Defined here, where TState is complete, as unique_ptr needs that to delete it.
TDesktopSession::~TDesktopSession() = default;

// Clips to the scene and drops what is then empty, so Next can copy each rectangle without bounds
// checks. Overlapping rectangles are kept, not merged.
void TDesktopSession::Damage(int left, int top, int right, int bottom) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, FScene.Width());
    bottom = std::min(bottom, FScene.Height());
    if (left < right && top < bottom) FChanged.push_back({left, top, right, bottom});
}

// Brings the scene to tick FTick, reporting each part it draws anew.
void TDesktopSession::Draw(TBitmap& scene) {
    TCanvas c{scene, BytesPerPixel(scene.PixelFormat())};
    const int w = scene.Width(), h = scene.Height(), t = FTick;
    TState& s = *FState;
    const bool first = t == 0;
    if (first) Desktop(c, w, h);
    switch (FSession) {
        case TSession::Idle:
            if (first) {
                Window(c, w / 8, h / 10, w / 2, h * 6 / 10, 7, 400);
                Photo(c, w / 2 + w / 16, h / 5, w / 4, h / 3, 0);
            }
            break;
        case TSession::Typing: {
            const TBox& e = s.Editor;
            // The origin is that of Window's own body text, which the typed count of 0 below
            // leaves empty. The max calls keep the divisors from being 0 on small screens: a
            // height of 64 gives (38 - 100) / 13 = -4, so one line.
            const int x0 = e.X + 12, y0 = e.Y + 54, perLine = std::max(1, (e.W - 24) / CellW);
            const int lines = std::max(1, (e.H - 100) / CellH);
            if (first) Window(c, e.X, e.Y, e.W, e.H, 7, 0);
            // Three letters a tick after the first, then the caret after them.
            const int from = first ? 0 : 3 * (t - 1), to = 3 * t;
            // The range starts at the old caret's cell, so a letter replaces the caret: tick 1
            // types cells 0 to 2 with the caret in 3, tick 2 refills 3 to 5 and moves it to 6.
            // Tick 0 draws only the caret.
            for (int i = from; i <= to; ++i) {
                // Past the last line, typing starts again at the top, and the Fill below clears
                // the old text cell by cell.
                const int col = i % perLine, row = (i / perLine) % lines;
                const int x = x0 + col * CellW, y = y0 + row * CellH;
                c.Fill(x, y, x + CellW, y + CellH, Rgb(250, 250, 250));
                if (i < to) {
                    if (IsLetter(7, i)) Glyph(c, x, y, 7u * 65537u + static_cast<std::uint32_t>(i), Rgb(0, 0, 0));
                } else {
                    c.Fill(x, y + 1, x + 1, y + CellH - 1, Rgb(0, 0, 0));  // the caret
                }
                Damage(x, y, x + CellW, y + CellH);
            }
            break;
        }
        case TSession::Terminal: {
            const TBox& b = s.Terminal;
            if (first) {
                c.Fill(b.X + 4, b.Y + 4, b.X + b.W + 4, b.Y + b.H + 4, Rgb(40, 40, 48));
                c.Fill(b.X, b.Y, b.X + b.W, b.Y + 24, Rgb(60, 60, 66));
                Text(c, b.X + 8, b.Y + 6, b.X + b.W - 8, 21, 12, Rgb(220, 220, 220));
            }
            // The text area, two more lines printed a tick.
            const int x0 = b.X + 6, y0 = b.Y + 28, x1 = b.X + b.W - 6, y1 = b.Y + b.H - 4;
            c.Fill(b.X, b.Y + 24, b.X + b.W, b.Y + b.H, Rgb(24, 24, 28));
            const int rows = std::max(1, (y1 - y0) / CellH), perLine = std::max(1, (x1 - x0) / CellW);
            for (int r = 0; r < rows; ++r) {
                const std::uint32_t line = static_cast<std::uint32_t>(2 * t + r);
                const int length = static_cast<int>(Hash(line) % static_cast<std::uint32_t>(perLine));
                const std::uint32_t colour = line % 5 == 0 ? Rgb(120, 220, 120) : Rgb(210, 210, 210);
                for (int i = 0; i < length; ++i)
                    if (IsLetter(line, i)) Glyph(c, x0 + i * CellW, y0 + r * CellH, line * 977u + static_cast<std::uint32_t>(i), colour);
            }
            Damage(b.X, b.Y + 24, b.X + b.W, b.Y + b.H);
            break;
        }
        case TSession::Video: {
            const TBox& v = s.Video;
            if (first) {
                Window(c, w / 10, h / 8, w / 2, h / 2, 11, 300);
                c.Fill(v.X - 6, v.Y - 30, v.X + v.W + 6, v.Y + v.H + 30, Rgb(30, 30, 30));  // the player
                Text(c, v.X, v.Y - 24, v.X + v.W, 5, 20, Rgb(230, 230, 230));
            }
            Photo(c, v.X, v.Y, v.W, v.H, 7 * t);
            // Something moving through the picture, as a video has.
            const int bx = v.X + (t * 37) % std::max(1, v.W - 80), by = v.Y + v.H / 3 + (t * 13) % std::max(1, v.H / 3);
            // In a 640 x 360 video the block starts at most 559 right of and 239 below the corner,
            // so its 80 x 60 pixels stay within the picture, and the next tick's Photo erases it.
            c.Fill(bx, by, bx + 80, by + 60, Rgb(240, 200 - t % 50, 40 + t % 100));
            Damage(v.X, v.Y, v.X + v.W, v.Y + v.H);
            // The progress bar below it.
            const int px = v.X + v.W * (t % 100) / 100;
            c.Fill(v.X, v.Y + v.H + 10, px, v.Y + v.H + 16, Rgb(220, 40, 40));
            Damage(v.X, v.Y + v.H + 10, px, v.Y + v.H + 16);
            break;
        }
        case TSession::Scrolling: {
            // A page filling the screen, 37 pixels further down each tick:
            // a listing with striped lines, headings and pictures, so that
            // every macroblock changes.
            const int offset = 37 * t, margin = w / 24;
            const int lineH = 20;
            // Starts at or above the top edge so that a partly scrolled line is drawn: at tick 1
            // the offset is 37, y starts at -17 and n is (37 - 17) / 20 = 1. offset + y stays a
            // multiple of lineH, so the division is exact.
            for (int y = -(offset % lineH); y < h; y += lineH) {
                const int n = (offset + y) / lineH;  // the page's line at this place
                const std::uint32_t line = static_cast<std::uint32_t>(n);
                c.Fill(0, y, w, y + lineH, n % 2 ? Rgb(255, 255, 255) : Rgb(238, 242, 250));
                if (n % 24 == 10) {
                    Photo(c, margin, y, std::min(w - 2 * margin, 480), 8 * lineH, n);
                    continue;
                }
                if (n % 24 > 10 && n % 24 < 18) continue;  // under the picture
                const bool heading = n % 24 == 0;
                const int length = heading ? 24 : 40 + static_cast<int>(Hash(line) % 60u);
                const int perLine = std::max(1, (w - 2 * margin) / CellW);
                for (int i = 0; i < std::min(length, perLine); ++i)
                    if (IsLetter(line, i))
                        Glyph(c, margin + i * CellW, y + 4, line * 389u + static_cast<std::uint32_t>(i),
                              heading ? Rgb(20, 40, 160) : Rgb(30, 30, 30));
            }
            Damage(0, 0, w, h);
            break;
        }
        case TSession::Switching: {
            // Another window to the front every fifth tick.
            if (first || t % 5 == 0) {
                if (!first) s.Front = (s.Front + 1) % 3;
                // Bottom to top. Tick 0 paints all three, later raises only the last: raising
                // window 1 over the order 1, 2, 0 leaves 2, 0, 1, just what this formula gives for
                // Front = 1.
                const int order[3] = {(s.Front + 1) % 3, (s.Front + 2) % 3, s.Front};
                for (int i = first ? 0 : 2; i < 3; ++i) {
                    const int k = order[i];
                    const TBox& b = s.Windows[k];
                    Window(c, b.X, b.Y, b.W, b.H, 31u + static_cast<std::uint32_t>(k), 600 + 200 * k);
                    if (k == 1) Photo(c, b.X + 20, b.Y + b.H / 2, b.W / 3, b.H / 3, k);
                    // 4 more for the shadow Window draws past the right and bottom edges.
                    Damage(b.X, b.Y, b.X + b.W + 4, b.Y + b.H + 4);
                }
            }
            break;
        }
    }
}

void TDesktopSession::Next() {
    ++FTick;
    FChanged.clear();
    const int w = FScreen.Width(), h = FScreen.Height();
    Draw(FScene);
    // The pointer: it wanders while the desktop is idle or windows are
    // switched; else it rests.
    const int oldX = FPointerX, oldY = FPointerY;
    if (FSession == TSession::Idle || FSession == TSession::Switching) {
        const int t = FTick;
        // Stays in the middle half of the screen: at 1920 x 1080 tick 3 gives 480 + 87 = 567 and
        // 270 + 51 + 9 = 330. The squared term bends the path off a straight line.
        FPointerX = w / 4 + (t * 29) % std::max(1, w / 2);
        FPointerY = h / 4 + (t * 17 + (t * t) % 23) % std::max(1, h / 2);
    }
    // Draw does not report the wallpaper or task bar, so the first tick counts as all changed.
    if (FTick == 0) {
        FChanged.clear();
        FChanged.push_back({0, 0, w, h});
    }
    const bool moved = FTick == 0 || FPointerX != oldX || FPointerY != oldY;
    if (moved) {
        // The old place is listed so that the copy below wipes the arrow there; 13 x 19 covers its
        // 12 x 18 pixels.
        Damage(oldX, oldY, oldX + 13, oldY + 19);
        Damage(FPointerX, FPointerY, FPointerX + 13, FPointerY + 19);
    }
    // The screen is the scene where it changed, with the pointer over it.
    const std::size_t bpp = static_cast<std::size_t>(BytesPerPixel(FScreen.PixelFormat()));
    bool underPointer = false;
    for (const TScreenRect& r : FChanged) {
        for (int y = r.Top; y < r.Bottom; ++y)
            std::memcpy(FScreen.ScanLine(y) + static_cast<std::size_t>(r.Left) * bpp,
                        FScene.ScanLine(y) + static_cast<std::size_t>(r.Left) * bpp,
                        static_cast<std::size_t>(r.Right - r.Left) * bpp);
        // Copying a rectangle that overlaps the arrow wipes part of it, so it must be drawn again
        // even when it rests.
        underPointer |= r.Left < FPointerX + 13 && FPointerX < r.Right && r.Top < FPointerY + 19 && FPointerY < r.Bottom;
    }
    // Drawn after all copies, since a later one would wipe it. The report waits until the loop is
    // over because adding to FChanged inside it could invalidate the iteration.
    if (underPointer || moved) {
        TCanvas c{FScreen, static_cast<int>(bpp)};
        Cursor(c, FPointerX, FPointerY);
        Damage(FPointerX, FPointerY, FPointerX + 13, FPointerY + 19);
    }
}
