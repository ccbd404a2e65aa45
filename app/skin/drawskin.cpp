// drawskin: draws the recorder's skin and writes it as C++ byte arrays, plus
// the application icon: an .ico for Windows and PNG files of the desktop
// icon sizes (icon-48.png ... icon-256.png) for the Linux package.
//
//   drawskin <sans.ttf> <sans-bold.ttf> <cjk.ttc> <out.cpp> <out.ico> <icon folder> [preview folder]
//
// This is the source of the artwork: every picture is drawn here from shapes
// and text, nothing is hand-painted. It runs on the build machine (the host
// compiler also in a cross build), so it uses only the standard library and
// FreeType. Output depends only on this file, FreeType and the font files.
//
// The faces are cut out of the whole window drawn with one element in another
// look, so a face matches the background around its symbol pixel for pixel.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "drawskin: %s\n", what.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------- colour --

struct Rgb {
    double r, g, b;
};

Rgb Hex(std::uint32_t v) { return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }

Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

double Smooth(double e0, double e1, double x) {
    double t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// ---------------------------------------------------------------- canvas --

struct Canvas {
    int w = 0, h = 0;
    std::vector<Rgb> px;
    std::vector<double> alpha;  // coverage, for the icon's transparent corners

    Canvas(int width, int height, Rgb fill, double a = 1) : w(width), h(height), px(width * height, fill), alpha(width * height, a) {}

    void Blend(int x, int y, Rgb c, double a) {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
        a = std::min(a, 1.0);
        Rgb& p = px[y * w + x];
        double& pa = alpha[y * w + x];
        // Source over, on straight (not premultiplied) colour.
        double na = a + pa * (1 - a);
        if (na > 0) {
            p.r = (c.r * a + p.r * pa * (1 - a)) / na;
            p.g = (c.g * a + p.g * pa * (1 - a)) / na;
            p.b = (c.b * a + p.b * pa * (1 - a)) / na;
        }
        pa = na;
    }
};

// Shapes are signed distance functions in pixels (negative inside); a pixel's
// coverage is estimated from the distance at its centre, which is exact for
// straight edges and very close for curves of a few pixels' radius. Shapes
// with sharp corners are supersampled instead (FillSampled).
double Coverage(double d) { return Clamp01(0.5 - d); }

template <class Shape, class Paint>
void Fill(Canvas& c, Shape shape, Paint paint, double opacity = 1) {
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            double px = x + 0.5, py = y + 0.5;
            double cov = Coverage(shape(px, py)) * opacity;
            if (cov > 0) c.Blend(x, y, paint(px, py), cov);
        }
}

// Like Fill, but coverage by 4 x 4 samples of the shape's inside: for shapes
// whose distance is only a bound outside them (polygons with sharp corners).
template <class Shape, class Paint>
void FillSampled(Canvas& c, Shape shape, Paint paint, double opacity = 1) {
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            int in = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) in += shape(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) < 0;
            if (in) c.Blend(x, y, paint(x + 0.5, y + 0.5), in / 16.0 * opacity);
        }
}

// A soft shape: opacity falls from full at distance `inner` to nothing at `outer`.
template <class Shape>
void Glow(Canvas& c, Shape shape, Rgb colour, double opacity, double inner, double outer) {
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            double d = shape(x + 0.5, y + 0.5);
            double a = opacity * (1 - Smooth(inner, outer, d));
            if (a > 0.002) c.Blend(x, y, colour, a);
        }
}

auto Solid(Rgb c) {
    return [c](double, double) { return c; };
}

auto Vertical(double y0, Rgb c0, double y1, Rgb c1) {
    return [=](double, double y) { return Mix(c0, c1, Clamp01((y - y0) / (y1 - y0))); };
}

auto Radial(double cx, double cy, double r, Rgb inner, Rgb outer) {
    return [=](double x, double y) { return Mix(inner, outer, Clamp01(std::hypot(x - cx, y - cy) / r)); };
}

auto Circle(double cx, double cy, double r) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) - r; };
}

auto Ring(double cx, double cy, double r, double width) {
    return [=](double x, double y) { return std::fabs(std::hypot(x - cx, y - cy) - r) - width / 2; };
}

// Rectangle from (x0, y0) to (x1, y1) in edge coordinates, corners of radius r.
auto RoundRect(double x0, double y0, double x1, double y1, double r) {
    return [=](double x, double y) {
        double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        double qx = std::fabs(x - cx) - ((x1 - x0) / 2 - r), qy = std::fabs(y - cy) - ((y1 - y0) / 2 - r);
        double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
        return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0) - r;
    };
}

// A line from (ax, ay) to (bx, by) with round caps, `width` thick.
auto Capsule(double ax, double ay, double bx, double by, double width) {
    return [=](double x, double y) {
        double dx = bx - ax, dy = by - ay;
        double t = Clamp01(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy));
        return std::hypot(x - ax - t * dx, y - ay - t * dy) - width / 2;
    };
}

// Convex polygon, points clockwise on screen (y down); exact inside, a bound outside.
auto Convex(std::vector<std::pair<double, double>> pts) {
    return [pts](double x, double y) {
        double d = -1e9;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            auto [ax, ay] = pts[i];
            auto [bx, by] = pts[(i + 1) % pts.size()];
            double nx = by - ay, ny = ax - bx, len = std::hypot(nx, ny);
            d = std::max(d, ((x - ax) * nx + (y - ay) * ny) / len);
        }
        return d;
    };
}

template <class A, class B>
auto Intersect(A a, B b) {
    return [=](double x, double y) { return std::max(a(x, y), b(x, y)); };
}

template <class A, class B>
auto Subtract(A a, B b) {
    return [=](double x, double y) { return std::max(a(x, y), -b(x, y)); };
}

// ------------------------------------------------------------------ text --

struct Font {
    FT_Face face = nullptr;
};

FT_Library GFreeType = nullptr;

Font LoadFont(const std::string& path) {
    Font f;
    if (FT_New_Face(GFreeType, path.c_str(), 0, &f.face)) Fail("cannot load font " + path);
    return f;
}

std::vector<char32_t> Utf8(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (s[i + k] & 0x3F);
        out.push_back(v);
        i += n;
    }
    return out;
}

// Light hinting: glyphs snap to the pixel grid vertically only, which keeps
// small text crisp without distorting letter shapes.
constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_LIGHT;

int TextWidth(const Font& f, int size, const std::string& text, double spacing = 0) {
    FT_Set_Pixel_Sizes(f.face, 0, size);
    double x = 0;
    for (char32_t ch : Utf8(text)) {
        if (FT_Load_Char(f.face, ch, kLoadFlags)) Fail("glyph missing");
        x += f.face->glyph->advance.x / 64.0 + spacing;
    }
    return static_cast<int>(std::lround(x - spacing));
}

// Draws text with its baseline at y; pen positions are rounded to whole pixels.
void DrawText(Canvas& c, const Font& f, int size, double x, int y, const std::string& text, Rgb colour,
              double opacity = 1, double spacing = 0) {
    FT_Set_Pixel_Sizes(f.face, 0, size);
    for (char32_t ch : Utf8(text)) {
        if (FT_Load_Char(f.face, ch, kLoadFlags | FT_LOAD_RENDER)) Fail("glyph missing");
        FT_GlyphSlot g = f.face->glyph;
        int ox = static_cast<int>(std::lround(x)) + g->bitmap_left, oy = y - g->bitmap_top;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                double a = g->bitmap.buffer[row * g->bitmap.pitch + col] / 255.0;
                c.Blend(ox + static_cast<int>(col), oy + static_cast<int>(row), colour, a * opacity);
            }
        x += g->advance.x / 64.0 + spacing;
    }
}

// ------------------------------------------------------------- palette --

const Rgb kPanelTop = Hex(0x2C3644);
const Rgb kPanelBottom = Hex(0x1B222C);
const Rgb kFrame = Hex(0x090C10);
const Rgb kFrameLight = Hex(0x46536A);
const Rgb kGroove = Hex(0x0D1116);
const Rgb kGrooveLight = Hex(0x3A4658);
const Rgb kSymbol = Hex(0xA9B4C2);
const Rgb kText = Hex(0xEAF0F6);
const Rgb kTextDim = Hex(0x7E8A99);
const Rgb kAccent = Hex(0x3DB8FF);
const Rgb kAccentLight = Hex(0x9ADCFF);
const Rgb kWell = Hex(0x0B0F14);
const Rgb kBottomBar = Hex(0x141A22);

struct Fonts {
    Font sans, bold, cjk;
};

// ------------------------------------------------------- the main window --

enum class Button { Rest, StartHot, Recording, StopHot };
enum class Dot { Rest, Hot, Selected };

struct Looks {
    Button button = Button::Rest;
    bool minimiseHot = false, closeHot = false;
    Dot dots[5] = {Dot::Rest, Dot::Rest, Dot::Rest, Dot::Rest, Dot::Rest};
};

// Places of the faces on the window (left, top, width, height).
struct Place {
    int x, y, w, h;
};
constexpr Place kButtonPlace{43, 44, 38, 40};
constexpr Place kMinimisePlace{200, 7, 20, 13};
constexpr Place kClosePlace{224, 2, 20, 20};
constexpr int kDotLeft[5] = {96, 120, 144, 168, 192};
constexpr int kDotTop = 59, kDotSize = 23;

// The video camera symbol: a body with a lens hood on its right, `s` pixels
// per unit; (x, y) is its top-left corner; 17 x 11 units.
void DrawCamera(Canvas& c, double x, double y, double s, Rgb body, bool rec) {
    FillSampled(c, RoundRect(x, y, x + 11 * s, y + 11 * s, 2.2 * s), Solid(body));
    FillSampled(c,
                Convex({{x + 11.8 * s, y + 4 * s}, {x + 17 * s, y + 1 * s}, {x + 17 * s, y + 10 * s}, {x + 11.8 * s, y + 7 * s}}),
                Solid(body));
    if (rec) Fill(c, Circle(x + 5.5 * s, y + 5.5 * s, 2.4 * s), Radial(x + 5 * s, y + 4.8 * s, 2.6 * s, Hex(0xFF6B5E), Hex(0xD8262B)));
}

void DrawRecordButton(Canvas& c, Button look) {
    const double cx = kButtonPlace.x + kButtonPlace.w / 2.0, cy = kButtonPlace.y + kButtonPlace.h / 2.0;
    // Recessed well with a bright lower lip, then a metal bezel.
    Fill(c, Circle(cx, cy, 18), Vertical(cy - 18, Hex(0x07090C), cy + 18, Hex(0x3B4656)));
    Fill(c, Circle(cx, cy - 0.5, 17), Vertical(cy - 17, Hex(0x0A0D12), cy + 17, Hex(0x1C232D)));
    Fill(c, Circle(cx, cy, 15.5), Vertical(cy - 15.5, Hex(0x6B7888), cy + 15.5, Hex(0x262E39)));
    Fill(c, Circle(cx, cy, 14.5), Vertical(cy - 14.5, Hex(0x2E3743), cy + 14.5, Hex(0x4A5666)));

    bool green = look == Button::Recording || look == Button::StopHot;
    bool hot = look == Button::StartHot || look == Button::StopHot;
    Rgb inner, outer, rim;
    if (!green) {
        inner = hot ? Hex(0xFF7F6E) : Hex(0xF2554B);
        outer = hot ? Hex(0xD02A2C) : Hex(0xA8161D);
        rim = Hex(0xFF5A4A);
    } else {
        inner = hot ? Hex(0x8CF5A6) : Hex(0x5FDB7E);
        outer = hot ? Hex(0x23A94C) : Hex(0x17813A);
        rim = Hex(0x5CF08A);
    }
    if (hot) Glow(c, Ring(cx, cy, 14.2, 0.5), rim, 0.85, 0, 1.6);
    Fill(c, Circle(cx, cy, 13.5), Radial(cx - 2, cy - 4, 17, inner, outer));
    // Light from below inside the disc, then a gloss on its upper half.
    Glow(c, Intersect(Circle(cx, cy, 13), Circle(cx, cy + 16, 9)), Rgb{1, 1, 1}, hot ? 0.16 : 0.1, -1, 3);
    const double gloss = hot ? 0.62 : 0.5;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            double px = x + 0.5, py = y + 0.5;
            double cov = Coverage(std::max(Circle(cx, cy, 11.8)(px, py), Circle(cx, cy - 9.5, 12.5)(px, py)));
            if (cov <= 0) continue;
            double t = Clamp01((py - (cy - 11.8)) / 12.5);
            c.Blend(x, y, {1, 1, 1}, cov * gloss * (1 - t) * (1 - t));
        }
    if (green) {
        Fill(c, RoundRect(cx - 4.5, cy - 3.5, cx + 4.5, cy + 5.5, 1.6), Solid(Hex(0x0E5A25)), 0.45);
        Fill(c, RoundRect(cx - 4.5, cy - 4.5, cx + 4.5, cy + 4.5, 1.6), Solid(Hex(0xFFFFFF)), 0.95);
    }
}

void DrawDot(Canvas& c, int i, Dot look) {
    const double cx = kDotLeft[i] + kDotSize / 2.0, cy = kDotTop + kDotSize / 2.0;
    switch (look) {
        case Dot::Rest:
            Fill(c, Circle(cx, cy + 0.5, 4.5), Solid(kGrooveLight));
            Fill(c, Circle(cx, cy, 4.5), Solid(kGroove));
            Fill(c, Circle(cx, cy + 0.3, 3.3), Vertical(cy - 3.3, Hex(0x5D6A7C), cy + 3.3, Hex(0x8995A5)));
            break;
        case Dot::Hot:
            Glow(c, Circle(cx, cy, 4), kAccent, 0.45, 0, 6.5);
            Fill(c, Circle(cx, cy, 4.8), Solid(kGroove));
            Fill(c, Circle(cx, cy, 3.8), Radial(cx - 1, cy - 1.2, 5, kAccentLight, kAccent));
            break;
        case Dot::Selected:
            Fill(c, Circle(cx, cy, 9.6), Solid(kGroove), 0.9);
            Fill(c, Ring(cx, cy, 8.2, 1.6), Vertical(cy - 9, kAccentLight, cy + 9, kAccent));
            Fill(c, Circle(cx, cy, 4.2), Radial(cx - 1, cy - 1.2, 5.5, Hex(0xC8ECFF), kAccent));
            break;
    }
}

void DrawWindow(Canvas& c, const Fonts& f, const Looks& looks) {
    const int W = c.w, H = c.h;
    Fill(c, RoundRect(0, 0, W, H, 0), Vertical(0, kPanelTop, H, kPanelBottom));

    // Bottom bar for the customise link and the version.
    Fill(c, RoundRect(0, 97, W, H, 0), Solid(kBottomBar));
    Fill(c, RoundRect(1, 96, W - 1, 97, 0), Solid(kFrame));
    Fill(c, RoundRect(1, 97, W - 1, 98, 0), Solid(Hex(0x232B36)));

    // Frame: dark outline with a light inner edge at the top and left.
    Fill(c, Subtract(RoundRect(0, 0, W, H, 0), RoundRect(1, 1, W - 1, H - 1, 0)), Solid(kFrame));
    Fill(c, RoundRect(1, 1, W - 1, 2, 0), Solid(kFrameLight));
    Fill(c, RoundRect(1, 2, 2, 96, 0), Solid(kFrameLight), 0.5);

    // Title: camera and name, vertically centred on the title's click area (28, 14, 149 x 17).
    DrawCamera(c, 31, 17, 1.0, kText, true);
    const std::string title = "Meva Screen Video";
    DrawText(c, f.bold, 11, 54, 27, title, Hex(0x000000), 0.55);
    DrawText(c, f.bold, 11, 53, 26, title, kText);

    // Title underline groove, from the title to the window buttons.
    Fill(c, RoundRect(10, 35, W - 10, 36, 0), Solid(kGroove), 0.8);
    Fill(c, RoundRect(10, 36, W - 10, 37, 0), Solid(kGrooveLight), 0.5);

    // Minimise and close, on whole pixels so that their strokes stay crisp.
    {
        const Place& p = kMinimisePlace;
        if (looks.minimiseHot) Fill(c, RoundRect(p.x + 1, p.y + 1, p.x + p.w - 1, p.y + p.h - 1, 3.5), Solid({1, 1, 1}), 0.14);
        Fill(c, Capsule(p.x + 6, 15, p.x + 14, 15, 2), Solid(looks.minimiseHot ? Rgb{1, 1, 1} : kSymbol));
    }
    {
        const Place& p = kClosePlace;
        double cx = p.x + 10.5, cy = p.y + 10.5;
        if (looks.closeHot) Fill(c, Circle(cx, cy, 8.3), Radial(cx, cy - 3, 10, Hex(0xF36B6B), Hex(0xC8343B)));
        Rgb col = looks.closeHot ? Rgb{1, 1, 1} : kSymbol;
        Fill(c, Capsule(cx - 4, cy - 4, cx + 4, cy + 4, 1.6), Solid(col));
        Fill(c, Capsule(cx - 4, cy + 4, cx + 4, cy - 4, 1.6), Solid(col));
    }

    DrawRecordButton(c, looks.button);

    // Quality: a dark display for the level's name (130, 43, 50 x 12, white
    // text), over a track through the five level dots.
    Fill(c, RoundRect(96, 41, 215, 58, 3.5), Solid(kGrooveLight), 0.6);
    Fill(c, RoundRect(96, 40, 215, 57, 3.5), Solid(kWell));
    DrawText(c, f.cjk, 11, 101, 53, "画质", kTextDim);
    Fill(c, Capsule(kDotLeft[0] + 11.5, 71.5, kDotLeft[4] + 11.5, 71.5, 2.2), Solid(kGrooveLight), 0.7);
    Fill(c, Capsule(kDotLeft[0] + 11.5, 70.5, kDotLeft[4] + 11.5, 70.5, 2.2), Solid(kGroove));
    for (int i = 0; i < 5; ++i) DrawDot(c, i, looks.dots[i]);
    // Ends of the scale: high quality on the left, small files on the right.
    for (auto [i, end] : {std::pair{0, "高"}, std::pair{4, "低"}})
        DrawText(c, f.cjk, 9, kDotLeft[i] + 11.5 - TextWidth(f.cjk, 9, end) / 2.0, 92, end, kTextDim, 0.9);

    // Version, bottom right.
    const std::string version = "1.0.0.0";
    DrawText(c, f.sans, 9, W - 7 - TextWidth(f.sans, 9, version), 113, version, kTextDim);
}

// ------------------------------------------------------------- the icon --

// The program's symbol on a rounded tile: the camera with its red light.
// Drawn on an s x s canvas at (x, y).
void DrawTile(Canvas& c, double x, double y, double s) {
    double r = s * 0.2;
    Fill(c, RoundRect(x, y, x + s, y + s, r), Vertical(y, Hex(0x3A4658), y + s, Hex(0x141A22)));
    Fill(c, Subtract(RoundRect(x, y, x + s, y + s, r), RoundRect(x + 1, y + 1, x + s - 1, y + s - 1, r - 1)),
         Vertical(y, Hex(0x5C6B82), y + s, Hex(0x0B0E12)), s >= 32 ? 0.9 : 0.6);
    if (s <= 16) {
        // Too small to scale: the camera laid out on whole pixels.
        FillSampled(c, RoundRect(x + 2, y + 4, x + 10, y + 12, 1.5), Solid(kText));
        FillSampled(c, Convex({{x + 10.5, y + 7}, {x + 14, y + 5}, {x + 14, y + 11}, {x + 10.5, y + 9}}), Solid(kText));
        Fill(c, Circle(x + 6, y + 8, 2.1), Radial(x + 5.6, y + 7.4, 2.4, Hex(0xFF6B5E), Hex(0xD8262B)));
        return;
    }
    double u = s / 22.0;  // camera is 17 units wide on a 22-unit tile
    DrawCamera(c, x + 2.5 * u, y + 5.5 * u, u, kText, true);
}

Canvas DrawIcon(int s) {
    Canvas c(s, s, {0, 0, 0}, 0);
    DrawTile(c, 0, 0, s);
    return c;
}

Canvas DrawAbout(const Fonts& f) {
    Canvas c(79, 73, kPanelBottom);
    Fill(c, RoundRect(0, 0, 79, 73, 0), Vertical(0, kPanelTop, 73, Hex(0x121820)));
    // Soft light behind the tile.
    Glow(c, Circle(39.5, 30, 12), kAccent, 0.18, 0, 22);
    DrawTile(c, 17.5, 8, 44);
    const std::string name = "MSV";
    DrawText(c, f.bold, 10, (79 - TextWidth(f.bold, 10, name, 1.5)) / 2.0, 66, name, kTextDim, 1, 1.5);
    return c;
}

// --------------------------------------------------------------- output --

std::vector<std::uint8_t> Bytes(const Canvas& c) {
    std::vector<std::uint8_t> out;
    out.reserve(c.px.size() * 3);
    for (const Rgb& p : c.px) {
        // Blue, green, red, as the bitmaps keep them.
        out.push_back(static_cast<std::uint8_t>(std::lround(Clamp01(p.b) * 255)));
        out.push_back(static_cast<std::uint8_t>(std::lround(Clamp01(p.g) * 255)));
        out.push_back(static_cast<std::uint8_t>(std::lround(Clamp01(p.r) * 255)));
    }
    return out;
}

Canvas Crop(const Canvas& c, const Place& p) {
    Canvas out(p.w, p.h, {0, 0, 0});
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) out.px[y * p.w + x] = c.px[(p.y + y) * c.w + p.x + x];
    return out;
}

struct Picture {
    std::string name;
    Canvas canvas;
};

// A face must equal the background on its outer pixel ring (so showing it
// leaves no seam) and differ from it somewhere inside.
void CheckFace(const Picture& face, const Canvas& background, const Place& p) {
    std::vector<std::uint8_t> a = Bytes(face.canvas), b = Bytes(Crop(background, p));
    bool differs = false;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            std::size_t i = (static_cast<std::size_t>(y) * p.w + x) * 3;
            bool same = a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
            bool edge = x == 0 || y == 0 || x == p.w - 1 || y == p.h - 1;
            if (edge && !same) Fail(face.name + ": edge pixel differs from the background");
            differs |= !same;
        }
    if (!differs) Fail(face.name + ": same as the background");
}

void WriteCpp(const std::string& path, const std::vector<Picture>& pictures) {
    std::ostringstream s;
    s << "// Generated by drawskin (app/skin/drawskin.cpp); do not edit.\n"
         "#include \"skin_data.h\"\n\nnamespace skin_data {\n\n";
    for (const Picture& p : pictures) {
        std::vector<std::uint8_t> b = Bytes(p.canvas);
        s << "static const unsigned char k" << p.name << "[" << b.size() << "] = {";
        for (std::size_t i = 0; i < b.size(); ++i) s << (i ? "," : "") << (i % 24 ? "" : "\n") << int(b[i]);
        s << "\n};\n\n";
    }
    s << "const Picture kPictures[] = {\n";
    for (const Picture& p : pictures)
        s << "    {\"" << p.name << "\", " << p.canvas.w << ", " << p.canvas.h << ", k" << p.name << "},\n";
    s << "};\nconst int kPictureCount = " << pictures.size() << ";\n\n}  // namespace skin_data\n";
    std::ofstream out(path, std::ios::binary);
    out << s.str();
    if (!out) Fail("cannot write " + path);
}

void Put16(std::string& s, unsigned v) {
    s += char(v & 255);
    s += char((v >> 8) & 255);
}
void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Icon file with one 32-bit image per size (bottom-up BGRA plus an AND mask).
void WriteIco(const std::string& path, const std::vector<Canvas>& icons) {
    std::vector<std::string> images;
    for (const Canvas& c : icons) {
        std::string d;
        Put32(d, 40);
        Put32(d, c.w);
        Put32(d, c.h * 2);
        Put16(d, 1);
        Put16(d, 32);
        for (int i = 0; i < 6; ++i) Put32(d, 0);
        for (int y = c.h - 1; y >= 0; --y)
            for (int x = 0; x < c.w; ++x) {
                const Rgb& p = c.px[y * c.w + x];
                double a = Clamp01(c.alpha[y * c.w + x]);
                d += char(std::lround(Clamp01(p.b) * 255));
                d += char(std::lround(Clamp01(p.g) * 255));
                d += char(std::lround(Clamp01(p.r) * 255));
                d += char(std::lround(a * 255));
            }
        int maskRow = ((c.w + 31) / 32) * 4;
        for (int y = c.h - 1; y >= 0; --y) {
            std::string row(maskRow, '\0');
            for (int x = 0; x < c.w; ++x)
                if (c.alpha[y * c.w + x] < 0.5) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
            d += row;
        }
        images.push_back(d);
    }
    std::string f;
    Put16(f, 0);
    Put16(f, 1);
    Put16(f, icons.size());
    std::uint32_t offset = 6 + 16 * icons.size();
    for (std::size_t i = 0; i < icons.size(); ++i) {
        f += char(icons[i].w);
        f += char(icons[i].h);
        f += char(0);
        f += char(0);
        Put16(f, 1);
        Put16(f, 32);
        Put32(f, images[i].size());
        Put32(f, offset);
        offset += images[i].size();
    }
    for (const std::string& d : images) f += d;
    std::ofstream out(path, std::ios::binary);
    out << f;
    if (!out) Fail("cannot write " + path);
}

std::uint32_t Crc32(const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void PutBig32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += char((v >> shift) & 255);
}

void PutChunk(std::string& f, const char* type, const std::string& data) {
    PutBig32(f, data.size());
    std::string body = std::string(type, 4) + data;
    f += body;
    PutBig32(f, Crc32(body));
}

// RGBA PNG. The image data is a zlib stream of stored (uncompressed) deflate
// blocks: no compression library needed here, and packages compress anyway.
void WritePng(const std::string& path, const Canvas& c) {
    std::string raw;
    for (int y = 0; y < c.h; ++y) {
        raw += char(0);  // no row filter
        for (int x = 0; x < c.w; ++x) {
            const Rgb& p = c.px[y * c.w + x];
            raw += char(std::lround(Clamp01(p.r) * 255));
            raw += char(std::lround(Clamp01(p.g) * 255));
            raw += char(std::lround(Clamp01(p.b) * 255));
            raw += char(std::lround(Clamp01(c.alpha[y * c.w + x]) * 255));
        }
    }
    std::string z = "\x78\x01";
    std::uint32_t a = 1, b = 0;  // Adler-32 of the uncompressed data
    for (unsigned char v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t at = 0;;) {
        std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
        bool last = at + n == raw.size();
        z += char(last ? 1 : 0);
        Put16(z, n);
        Put16(z, ~n & 0xFFFF);
        z.append(raw, at, n);
        at += n;
        if (last) break;
    }
    PutBig32(z, (b << 16) | a);

    std::string header;
    PutBig32(header, c.w);
    PutBig32(header, c.h);
    header += "\x08\x06";            // 8 bits, RGBA
    header += std::string(3, '\0');  // deflate, adaptive filters, no interlace
    std::string f = "\x89PNG\r\n\x1a\n";
    PutChunk(f, "IHDR", header);
    PutChunk(f, "IDAT", z);
    PutChunk(f, "IEND", "");
    std::ofstream out(path, std::ios::binary);
    out << f;
    if (!out) Fail("cannot write " + path);
}

// Preview for the artist: a binary PPM per picture.
void WritePpm(const std::string& path, const Canvas& c) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << c.w << " " << c.h << "\n255\n";
    for (const Rgb& p : c.px) {
        out << char(std::lround(Clamp01(p.r) * 255)) << char(std::lround(Clamp01(p.g) * 255))
            << char(std::lround(Clamp01(p.b) * 255));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7)
        Fail("usage: drawskin <sans.ttf> <sans-bold.ttf> <cjk.ttc> <out.cpp> <out.ico> <icon folder> [preview folder]");
    if (FT_Init_FreeType(&GFreeType)) Fail("cannot start FreeType");
    Fonts f{LoadFont(argv[1]), LoadFont(argv[2]), LoadFont(argv[3])};

    auto window = [&](const Looks& looks) {
        Canvas c(250, 120, kPanelBottom);
        DrawWindow(c, f, looks);
        return c;
    };
    const Canvas background = window(Looks{});
    std::vector<Picture> pictures;
    pictures.push_back({"Image1", background});
    auto face = [&](const std::string& name, const Looks& looks, const Place& p) {
        Picture pic{name, Crop(window(looks), p)};
        CheckFace(pic, background, p);
        pictures.push_back(pic);
    };
    Looks l;
    l.button = Button::StartHot;
    face("Image2", l, kButtonPlace);
    l.button = Button::Recording;
    face("Image3", l, kButtonPlace);
    l.button = Button::StopHot;
    face("Image4", l, kButtonPlace);
    l = Looks{};
    l.minimiseHot = true;
    face("Image5", l, kMinimisePlace);
    l = Looks{};
    l.closeHot = true;
    face("Image6", l, kClosePlace);
    for (int i = 0; i < 5; ++i) {
        l = Looks{};
        l.dots[i] = Dot::Hot;
        face("Image" + std::to_string(7 + i), l, {kDotLeft[i], kDotTop, kDotSize, kDotSize});
    }
    for (int i = 0; i < 5; ++i) {
        l = Looks{};
        l.dots[i] = Dot::Selected;
        face("Image" + std::to_string(12 + i), l, {kDotLeft[i], kDotTop, kDotSize, kDotSize});
    }
    pictures.push_back({"About", DrawAbout(f)});

    WriteCpp(argv[4], pictures);
    std::vector<Canvas> icons = {DrawIcon(16), DrawIcon(32), DrawIcon(48)};
    WriteIco(argv[5], icons);
    // The desktop's icon sizes, drawn at each size rather than scaled.
    for (int size : {48, 64, 128, 256})
        WritePng(std::string(argv[6]) + "/icon-" + std::to_string(size) + ".png", DrawIcon(size));
    if (argc > 7) {
        for (const Picture& p : pictures) WritePpm(std::string(argv[7]) + "/" + p.name + ".ppm", p.canvas);
        for (const Canvas& c : icons) WritePpm(std::string(argv[7]) + "/icon" + std::to_string(c.w) + ".ppm", c);
    }
    return 0;
}
