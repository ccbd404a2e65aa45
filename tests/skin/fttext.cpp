/*
 * Turns a font request and a UTF-8 caption into pixels blended onto a bitmap. The request becomes
 * a fontconfig pattern, the pattern a font file, and the opened FreeType face stays in a
 * process-wide cache for later calls. Drawing walks the glyphs twice: first to add up the width
 * that centring needs, then to render and blend them. A cached face carries its pixel size and
 * current glyph as shared state, so the size is set again before a face is used, and calls must
 * not run at the same time on several threads.
 */
#include "fttext.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "sysutils.h"

namespace skintest {
namespace {

struct Match {
    std::string file;
    int index = 0;
    bool bold = false;  // the file itself is a bold face
};

// Chinese captions use a GB2312 font; ask fontconfig for one that covers
// Chinese under the requested name, as a Chinese desktop would.
Match Find(const std::string& pattern, bool bold) {
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
    if (!p) throw Exception("fontconfig: bad pattern " + pattern);
    if (bold) FcPatternAddInteger(p, FC_WEIGHT, FC_WEIGHT_BOLD);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    // This gives the closest font, not an exact match: an unknown family name still yields some
    // file.
    FcPattern* m = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    if (!m) throw Exception("fontconfig: no font for " + pattern);
    Match out;
    FcChar8* file = nullptr;
    int weight = FC_WEIGHT_REGULAR;
    // The string belongs to m, so it is copied into out before m is destroyed.
    if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) out.file = reinterpret_cast<char*>(file);
    FcPatternGetInteger(m, FC_INDEX, 0, &out.index);
    FcPatternGetInteger(m, FC_WEIGHT, 0, &weight);
    out.bold = weight >= FC_WEIGHT_BOLD;
    FcPatternDestroy(m);
    if (out.file.empty()) throw Exception("fontconfig: no file for " + pattern);
    return out;
}

std::string PatternOf(const vcl::TFontSpec& font) {
    // For example 宋体 with charset 134 becomes "宋体:lang=zh-cn", so a substitute font must still
    // suit Chinese.
    if (font.Charset == 134) return font.Name + ":lang=zh-cn";
    // The narrow Windows dialog face: a condensed face keeps its captions
    // inside the labels' boxes, as they were laid out for it.
    if (font.Name == "MS Sans Serif") return font.Name + ":width=87";
    return font.Name;
}

class Faces {
public:
    Faces() {
        if (FT_Init_FreeType(&FLib)) throw Exception("FreeType does not start");
    }
    ~Faces() {
        // Faces go before the library that owns them; the other order would leave these pointers
        // dangling.
        for (auto& [key, face] : FFaces) FT_Done_Face(face.face);
        FT_Done_FreeType(FLib);
    }
    struct Face {
        FT_Face face;
        bool embolden;
    };
    // Opens a face on the first request for a pattern and weight, and hands out the same one
    // afterwards. The cache keeps ownership, so callers must not release it. A failure throws
    // before anything is stored.
    Face Get(const std::string& pattern, bool bold) {
        auto key = std::make_pair(pattern, bold);
        auto it = FFaces.find(key);
        if (it != FFaces.end()) return it->second;
        Match m = Find(pattern, bold);
        FT_Face f = nullptr;
        if (FT_New_Face(FLib, m.file.c_str(), m.index, &f)) throw Exception("FreeType: cannot open " + m.file);
        // Bold is imitated only when it was asked for and the file found is not bold already;
        // otherwise strokes would thicken twice.
        Face face{f, bold && !m.bold};
        FFaces.emplace(key, face);
        return face;
    }

private:
    FT_Library FLib = nullptr;
    std::map<std::pair<std::string, bool>, Face> FFaces;
};

Faces& TheFaces() {
    static Faces faces;
    return faces;
}

// The lead byte gives the length and its low bits; each further byte adds six. 清 is E6 B8 85: 6,
// then 1B8, then 6E05. Bytes are not validated, but a sequence cut off at the end of the string is
// not read past.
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

// The index has a meaning only together with its own face.
struct Glyph {
    FT_Face face;
    bool embolden;
    FT_UInt index;
};

}  // namespace

std::string FontFileFor(const vcl::TFontSpec& font) { return Find(PatternOf(font), font.Bold).file; }

void DrawText(TBitmap& target, const vcl::TRect& box, const std::string& text, const vcl::TFontSpec& font,
              vcl::TAlignment alignment) {
    Faces& faces = TheFaces();
    Faces::Face main = faces.Get(PatternOf(font), font.Bold);
    Faces::Face fallback = faces.Get("sans:lang=zh-cn", font.Bold);
    // A negative height would become a huge unsigned size, so the smallest is 1.
    const int size = std::max(font.Height, 1);

    // Characters the named face lacks come from a Chinese face, as font
    // linking does on Windows.
    std::vector<Glyph> glyphs;
    for (char32_t ch : Utf8(text)) {
        FT_UInt i = FT_Get_Char_Index(main.face, ch);
        // Index 0 means the face lacks the character. ASCII stays with the named face even then.
        if (i || ch < 0x80) glyphs.push_back({main.face, main.embolden, i});
        else glyphs.push_back({fallback.face, fallback.embolden, FT_Get_Char_Index(fallback.face, ch)});
    }
    // Loads a glyph into its face's slot, replacing the one before. The strength 40 is in 1/64
    // pixel, so outlines grow by 0.625 pixel.
    auto load = [&](const Glyph& g, FT_Int32 flags) {
        FT_Set_Pixel_Sizes(g.face, 0, size);
        if (FT_Load_Glyph(g.face, g.index, flags | FT_LOAD_TARGET_LIGHT)) return false;
        if (g.embolden && g.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Embolden(&g.face->glyph->outline, 40);
        return true;
    };

    int width = 0;
    // Advances are rounded to whole pixels, 790/64 to 12, plus one for imitated bold. The drawing
    // loop must step by the same formula, or centred text would shift.
    for (const Glyph& g : glyphs)
        if (load(g, FT_LOAD_DEFAULT)) width += static_cast<int>((g.face->glyph->advance.x + 32) >> 6) + (g.embolden ? 1 : 0);

    // The loads above may have used only the fallback face, or none, so the named face's size is
    // set before its metrics are read.
    FT_Set_Pixel_Sizes(main.face, 0, size);
    const int ascender = static_cast<int>((main.face->size->metrics.ascender + 32) >> 6);
    // The cap keeps a face with a tall ascender from sinking: 14 at size 12 still gives Top + 12.
    const int baseline = box.Top + std::min(ascender, size);
    int x = box.Left + (alignment == vcl::TAlignment::taCenter ? (box.Width() - width) / 2 : 0);
    // An empty box, or one off the target, leaves left >= right or top >= bottom, and blend then
    // rejects every pixel.
    const int clipL = std::max(box.Left, 0), clipT = std::max(box.Top, 0);
    const int clipR = std::min(box.Right, target.Width()), clipB = std::min(box.Bottom, target.Height());
    const int r = (font.Color >> 16) & 255, gr = (font.Color >> 8) & 255, b = font.Color & 255;
    auto blend = [&](int px, int py, int a) {
        if (px < clipL || py < clipT || px >= clipR || py >= clipB || a <= 0) return;
        std::uint32_t d = target.Pixel(px, py);
        // Adding 127 rounds to nearest: ink 255 over 16 at coverage 128 gives 136.
        auto mix = [a](int s, int t) { return (s * a + t * (255 - a) + 127) / 255; };
        target.SetPixel(px, py,
                        static_cast<std::uint32_t>(mix(r, (d >> 16) & 255) << 16 | mix(gr, (d >> 8) & 255) << 8 |
                                                   mix(b, d & 255)));
    };

    const int startX = x;
    for (const Glyph& g : glyphs) {
        if (!load(g, FT_LOAD_DEFAULT)) continue;
        FT_GlyphSlot slot = g.face->glyph;
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) continue;
        const FT_Bitmap& bm = slot->bitmap;
        // bitmap_top counts upwards from the baseline, hence the minus. Rows are pitch bytes
        // apart, which can be more than the width.
        for (unsigned row = 0; row < bm.rows; ++row)
            for (unsigned col = 0; col < bm.width; ++col)
                blend(x + slot->bitmap_left + static_cast<int>(col), baseline - slot->bitmap_top + static_cast<int>(row),
                      bm.buffer[row * bm.pitch + col]);
        x += static_cast<int>((slot->advance.x + 32) >> 6) + (g.embolden ? 1 : 0);
    }
    if (font.Underline)
        for (int px = startX; px < x; ++px) blend(px, baseline + 1, 255);
}

}  // namespace skintest
