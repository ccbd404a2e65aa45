// The PNG reader: every pixel of the kinds it takes, a clear refusal of the
// kinds it does not, and of damaged files, with the bitmap left alone.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "pngmake.h"
#include "pngread.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct TGood {
    const char* Name;
    pngmake::TSpec Spec;
};

const TGood GoodFiles[] = {
    {"RGB 5 x 3", {5, 3, PNG_COLOR_TYPE_RGB, 8, false, nullptr}},
    {"RGB 1 x 1", {1, 1, PNG_COLOR_TYPE_RGB, 8, false, nullptr}},
    {"RGB 4 x 7 (rows need no padding)", {4, 7, PNG_COLOR_TYPE_RGB, 8, false, nullptr}},
    {"RGB 37 x 1", {37, 1, PNG_COLOR_TYPE_RGB, 8, false, nullptr}},
    {"RGBA 5 x 3", {5, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, nullptr}},
    {"RGB interlaced 13 x 11", {13, 11, PNG_COLOR_TYPE_RGB, 8, true, nullptr}},
    {"RGBA interlaced 9 x 17", {9, 17, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, nullptr}},
};

void PrintTo(const TGood& g, std::ostream* os) { *os << g.Name; }

class PngGood : public testing::TestWithParam<TGood> {};

TEST_P(PngGood, ReadsEveryPixelTopRowFirstWithoutAlpha) {
    const pngmake::TSpec& s = GetParam().Spec;
    const Bytes file = pngmake::Make(s);
    ASSERT_TRUE(IsPng(file.data(), file.size()));
    TBitmap bitmap;
    ReadPng(file.data(), file.size(), bitmap);
    ASSERT_EQ(bitmap.Width(), s.Width);
    ASSERT_EQ(bitmap.Height(), s.Height);
    const bool alpha = s.ColourType == PNG_COLOR_TYPE_RGB_ALPHA;
    EXPECT_EQ(bitmap.PixelFormat(), alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    for (int y = 0; y < s.Height; ++y)
        for (int x = 0; x < s.Width; ++x) {
            ASSERT_EQ(bitmap.Pixel(x, y), bmpmake::Pattern(x, y)) << x << "," << y;
            // The fourth byte reads as the BMP reader leaves it.
            if (alpha) {
                ASSERT_EQ(bitmap.ScanLine(y)[4 * x + 3], 0) << x << "," << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Files, PngGood, testing::ValuesIn(GoodFiles),
                         [](const testing::TestParamInfo<TGood>& info) { return "case" + std::to_string(info.index); });

Bytes Make(int type, int depth, int w = 5, int h = 3) { return pngmake::Make({w, h, type, depth, false, nullptr}); }

Bytes Cut(Bytes f, std::size_t size) {
    f.resize(size);
    return f;
}

Bytes Flipped(Bytes f, std::size_t at) {
    // A byte past the end would be a broken case, not a damaged file; the
    // check also keeps aarch64 GCC 12 from a false -Wstringop-overflow here.
    if (at >= f.size()) throw std::out_of_range("Flipped: no such byte");
    f[at] ^= 0x10;
    return f;
}

// A good IHDR chunk of the given size, with its checksum: a few dozen bytes
// that claim a picture of gigabytes.
Bytes Claiming(std::uint32_t w, std::uint32_t h) {
    Bytes f = Make(PNG_COLOR_TYPE_RGB, 8);
    for (int i = 0; i < 4; ++i) {
        f[16 + i] = std::uint8_t(w >> (24 - 8 * i));
        f[20 + i] = std::uint8_t(h >> (24 - 8 * i));
    }
    const std::uint32_t crc = std::uint32_t(crc32(crc32(0, nullptr, 0), f.data() + 12, 17));
    for (int i = 0; i < 4; ++i) f[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    return f;
}

struct TBad {
    const char* Message;
    Bytes File;
};

std::vector<TBad> BadFiles() {
    const Bytes good = Make(PNG_COLOR_TYPE_RGB, 8, 40, 30);
    return {
        {"not a PNG file", {}},
        {"not a PNG file", {0x89, 'P', 'N', 'G'}},
        {"not a PNG file", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}},
        {"greyscale PNG files are not supported (only 8-bit RGB and RGBA)", Make(PNG_COLOR_TYPE_GRAY, 8)},
        {"greyscale PNG files are not supported", Make(PNG_COLOR_TYPE_GRAY, 1)},
        {"greyscale PNG files are not supported", Make(PNG_COLOR_TYPE_GRAY, 16)},
        {"greyscale with alpha PNG files are not supported", Make(PNG_COLOR_TYPE_GRAY_ALPHA, 8)},
        {"palette PNG files are not supported", Make(PNG_COLOR_TYPE_PALETTE, 8)},
        {"palette PNG files are not supported", Make(PNG_COLOR_TYPE_PALETTE, 4)},
        {"16-bit RGB PNG files are not supported (only 8-bit RGB and RGBA)", Make(PNG_COLOR_TYPE_RGB, 16)},
        {"16-bit RGBA PNG files are not supported", Make(PNG_COLOR_TYPE_RGB_ALPHA, 16)},
        {"too large (each side at most 16384)", Claiming(16385, 2)},
        {"too large", Claiming(3, 100000)},
        {"damaged PNG file", Flipped(good, 20)},              // IHDR checksum
        {"damaged PNG file", Flipped(good, good.size() - 30)},  // inside the compressed pixels
        {"damaged PNG file", Cut(good, 20)},
        {"damaged PNG file", Cut(good, good.size() - 20)},
    };
}

TEST(PngBad, EachKindAndFaultIsRefusedWithItsMessage) {
    const auto cases = BadFiles();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].Message);
        TBitmap bitmap(2, 2, TPixelFormat::pf24bit);
        bitmap.SetPixel(1, 1, 0x123456);
        Bytes file(cases[i].File);  // exactly the file's size on the heap, for a sanitizer
        try {
            ReadPng(file.data(), file.size(), bitmap);
            ADD_FAILURE() << "accepted";
        } catch (const EPngError& e) {
            EXPECT_NE(e.Message.find(cases[i].Message), std::string::npos) << e.Message;
        }
        EXPECT_EQ(bitmap.Width(), 2);
        EXPECT_EQ(bitmap.Pixel(1, 1), 0x123456u);
    }
}

// Every shortening of a good file, and random damage to it, gives a bitmap
// or an EPngError and nothing else (no crash, no other exception, no read
// outside the buffer when run under a sanitizer).
TEST(PngBad, ShortenedAndDamagedFilesNeverEscape) {
    const Bytes good = Make(PNG_COLOR_TYPE_RGB_ALPHA, 8, 23, 9);
    for (std::size_t n = 0; n < good.size(); ++n) {
        Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        TBitmap bitmap;
        EXPECT_THROW(ReadPng(part.data(), part.size(), bitmap), EPngError) << n << " bytes";
    }
    std::mt19937 random(777);
    int refused = 0;
    for (int round = 0; round < 2000; ++round) {
        Bytes f = good;
        for (int k = 0; k < 2; ++k) f[8 + random() % (f.size() - 8)] = std::uint8_t(random());
        TBitmap bitmap;
        try {
            ReadPng(f.data(), f.size(), bitmap);
            EXPECT_EQ(bitmap.Width(), 23);
        } catch (const EPngError&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 1000);  // nearly every change breaks a checksum
}

}  // namespace
