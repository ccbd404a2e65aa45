// The PNG reader: every pixel of the kinds it takes, a clear refusal of the
// kinds it does not, and of damaged files, with the bitmap left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "pngmake.h"
#include "pngread.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using pngmake::Chunk;
using pngmake::Inserted;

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
        // Sizes outside the encoder's, refused from the header before a row is read.
        {"picture size 16385 x 2 is out of range (each side 1 to 4095)", Claiming(16385, 2)},
        {"picture size 3 x 100000 is out of range", Claiming(3, 100000)},
        {"picture size 4096 x 4096 is out of range", Claiming(4096, 4096)},
        {"picture size 0 x 7 is out of range", Claiming(0, 7)},
        {"picture size 2147483648 x 1 is out of range", Claiming(0x80000000u, 1)},
        {"damaged PNG file", Flipped(good, 20)},              // IHDR checksum
        {"damaged PNG file", Flipped(good, good.size() - 30)},  // inside the compressed pixels
        {"damaged PNG file", Cut(good, 20)},
        {"damaged PNG file", Cut(good, good.size() - 20)},
    };
}

void ExpectEachRefused(const std::vector<TBad>& cases) {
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

TEST(PngBad, EachKindAndFaultIsRefusedWithItsMessage) { ExpectEachRefused(BadFiles()); }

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

Bytes Text(std::size_t n) { return Bytes(n, 'x'); }

// What libpng by itself only warns about, or would allocate for as the file
// says: refused as damage, from the few bytes there are.
std::vector<TBad> Hostile() {
    const Bytes good = Make(PNG_COLOR_TYPE_RGB, 8, 40, 30);
    std::vector<TBad> cases;
    // A text-like chunk that claims 2 GiB and ends at once.
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "eXIf", "zzZz"})
        cases.push_back({"damaged PNG file", Inserted(good, Chunk(type, {}, 0x80000000u))});
    // Extra data after the zlib stream in its IDAT. (Libpng lets IDAT chunks
    // after the end of the stream pass unread, by design; so does the reader.)
    Bytes extra = pngmake::Rows(40, 30);
    extra.insert(extra.end(), {0x78, 0x9C, 1, 2, 3, 4});
    cases.push_back({"damaged PNG file", pngmake::WithImageData(40, 30, extra)});
    // Too little image data for the size.
    cases.push_back({"damaged PNG file", pngmake::WithImageData(40, 30, pngmake::Rows(40, 29))});
    // The largest size taken, claimed by a few bytes of image data.
    cases.push_back({"damaged PNG file", pngmake::WithImageData(4095, 4095, pngmake::Rows(4, 1))});
    // Sizes libpng takes, with an IDAT so small the bitmap alone would be gigabytes.
    cases.push_back({"picture size 16384 x 16384 is out of range", pngmake::WithImageData(16384, 16384, {})});
    cases.push_back({"picture size 100000 x 1 is out of range", pngmake::WithImageData(100000, 1, {})});
    return cases;
}

TEST(PngBad, WhatLibpngLetsPassIsRefused) { ExpectEachRefused(Hostile()); }

// Ancillary chunks of every size the file really holds are skipped, not
// refused: metadata, colour profiles, a 200 kB XMP packet.
TEST(PngGoodExtras, AncillaryChunksAreSkipped) {
    const Bytes good = Make(PNG_COLOR_TYPE_RGB, 8, 6, 4);
    const Bytes files[] = {
        Inserted(good, Chunk("tEXt", Text(20))),
        Inserted(good, Chunk("iTXt", Text(200000))),
        Inserted(good, Chunk("gAMA", {0, 0, 0, 0})),  // a gamma of 0 that libpng would warn about
        Inserted(good, Chunk("iCCP", Text(3000))),    // not a profile at all
        Inserted(Inserted(good, Chunk("tIME", {1, 2, 3})), Chunk("pHYs", Text(9))),
        Inserted(good, Chunk("zzZz", Text(70000))),
    };
    for (const Bytes& file : files) {
        SCOPED_TRACE(file.size());
        TBitmap bitmap;
        EXPECT_FALSE(ReadPng(file.data(), file.size(), bitmap));
        ASSERT_EQ(bitmap.Width(), 6);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) ASSERT_EQ(bitmap.Pixel(x, y), bmpmake::Pattern(x, y));
    }
}

// An animated PNG gives its default picture, and says it is animated.
TEST(PngGoodExtras, AnAnimationGivesItsDefaultPicture) {
    const Bytes good = Make(PNG_COLOR_TYPE_RGB_ALPHA, 8, 6, 4);
    const Bytes actl = Chunk("acTL", {0, 0, 0, 2, 0, 0, 0, 0});
    Bytes fctl(26, 0);
    fctl[7] = 6, fctl[11] = 4;
    const Bytes animated = Inserted(Inserted(good, Chunk("fcTL", fctl)), actl);
    TBitmap bitmap;
    EXPECT_TRUE(ReadPng(animated.data(), animated.size(), bitmap));
    ASSERT_EQ(bitmap.Width(), 6);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(bitmap.Pixel(x, y) & 0xFFFFFF, bmpmake::Pattern(x, y));
    EXPECT_FALSE(ReadPng(good.data(), good.size(), bitmap));
}

// A read that fails reaches the caller as it was thrown, whatever point of
// the file it met.
TEST(PngBad, AReadErrorComesThroughAsItIs) {
    const Bytes good = Make(PNG_COLOR_TYPE_RGB, 8, 40, 30);
    for (const std::size_t at : {std::size_t{0}, std::size_t{20}, std::size_t{40}, good.size() - 5}) {
        SCOPED_TRACE(at);
        std::size_t pos = 0;
        TBitmap bitmap;
        try {
            ReadPng(
                nullptr, 0,
                [&](std::uint8_t* buf, std::size_t n) {
                    if (pos + n > at) throw Exception("in.png: cannot read: Input/output error");
                    std::memcpy(buf, good.data() + pos, n);
                    pos += n;
                    return n;
                },
                bitmap);
            ADD_FAILURE() << "accepted";
        } catch (const EPngError& e) {
            ADD_FAILURE() << e.Message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "in.png: cannot read: Input/output error");
        }
    }
}

}  // namespace
