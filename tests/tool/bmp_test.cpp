/*
 * Runs ReadBmp over BMP files built in memory and checks both the pictures it accepts and the
 * errors it raises. A case is a small edit to the default TSpec, which bmpmake::Make turns into
 * bytes. Good files must give back bmpmake::Pattern pixel for pixel, while broken ones must throw
 * EBmpError and leave the caller's bitmap as it was. Two further tests cut good files at each
 * length and damage headers at random, to show that the reader relies on the size it is passed and
 * not on what the header claims.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "bmpread.h"
#include "bmpmake.h"

using bmpmake::TSpec;

namespace {

struct TGood {
    const char* Name;
    TSpec Spec;
};

// Starts from the default 5 x 3, 24-bit spec, so a case names just the fields it changes. The
// parameter is a plain function pointer, which a lambda converts to only without captures.
TSpec With(void (*edit)(TSpec&)) {
    TSpec s;
    edit(s);
    return s;
}

// Rows are padded to a multiple of 4 bytes, and the 24-bit widths 1 to 5 cover each remainder: 3
// bytes become 4, 6 become 8, 9 become 12, 12 stay 12 and 15 become 16.
const TGood GoodFiles[] = {
    {"24 bit, 5 wide (3 bytes row padding)", With([](TSpec&) {})},
    {"24 bit, 1 x 1", With([](TSpec& s) { s.Width = 1, s.Height = 1; })},
    {"24 bit, 2 wide (2 bytes padding)", With([](TSpec& s) { s.Width = 2; })},
    {"24 bit, 3 wide (1 byte padding)", With([](TSpec& s) { s.Width = 3; })},
    {"24 bit, 4 wide (no padding)", With([](TSpec& s) { s.Width = 4; })},
    {"24 bit, top-down", With([](TSpec& s) { s.Height = -4; })},
    {"24 bit, 1 x 9 column", With([](TSpec& s) { s.Width = 1, s.Height = 9; })},
    {"32 bit BI_RGB, bottom-up", With([](TSpec& s) { s.BitCount = 32; })},
    {"32 bit BI_RGB, top-down", With([](TSpec& s) { s.BitCount = 32, s.Height = -3; })},
    {"32 bit bit fields after a 40-byte header", With([](TSpec& s) { s.BitCount = 32, s.Compression = 3; })},
    {"32 bit bit fields, red in the low byte", With([](TSpec& s) {
         // Red moves to byte 0 and blue to byte 2, so a reader that assumes blue, green, red order
         // would swap the two.
         s.BitCount = 32, s.Compression = 3;
         s.Masks[0] = 0x000000FF, s.Masks[2] = 0x00FF0000;
     })},
    {"32 bit bit fields, colours in the high bytes", With([](TSpec& s) {
         // Red is byte 3, green byte 2 and blue byte 1. Make writes its filler into byte 3 first
         // and red then replaces it, so byte 0 is the one left unused.
         s.BitCount = 32, s.Compression = 3;
         s.Masks[0] = 0xFF000000, s.Masks[1] = 0x00FF0000, s.Masks[2] = 0x0000FF00;
     })},
    {"52-byte header with bit fields", With([](TSpec& s) { s.HeaderSize = 52, s.BitCount = 32, s.Compression = 3; })},
    {"56-byte header with bit fields", With([](TSpec& s) { s.HeaderSize = 56, s.BitCount = 32, s.Compression = 3; })},
    {"V4 header, 24 bit", With([](TSpec& s) { s.HeaderSize = 108; })},
    {"V4 header, 32 bit bit fields, top-down", With([](TSpec& s) {
         s.HeaderSize = 108, s.BitCount = 32, s.Compression = 3, s.Height = -3;
     })},
    {"V5 header, 24 bit top-down", With([](TSpec& s) { s.HeaderSize = 124, s.Height = -2; })},
    {"V5 header, 32 bit bit fields with alpha", With([](TSpec& s) {
         // The masks at offset 54 lie within this header, so the pixels start at 14 + 124 = 138.
         // After a 40-byte header the masks take 12 bytes more and the pixels start at 66.
         s.HeaderSize = 124, s.BitCount = 32, s.Compression = 3;
     })},
    {"V5 header, 32 bit BI_RGB", With([](TSpec& s) { s.HeaderSize = 124, s.BitCount = 32; })},
    {"colour table before the pixels", With([](TSpec& s) { s.PaletteEntries = 16; })},
    {"gap before the pixels and data after them", With([](TSpec& s) { s.Gap = 10, s.Trailing = 300; })},
    {"file size field wrong (some writers leave it 0)", With([](TSpec& s) { s.FileSizeField = 7; })},
};

class BmpGood : public testing::TestWithParam<TGood> {};

// Pattern depends on picture coordinates, not file rows, so one check serves both row orders. In a
// 3-row bottom-up file, pixel (0, 0) must be 0x000DC8; a reader that did not flip the rows would
// return 0x169BCE, the colour of (0, 2).
TEST_P(BmpGood, ReadsEveryPixelTopRowFirst) {
    const TSpec& s = GetParam().Spec;
    const auto file = bmpmake::Make(s);
    TBitmap bitmap;
    ReadBmp(file.data(), file.size(), bitmap);
    const int height = s.Height < 0 ? -s.Height : s.Height;
    ASSERT_EQ(bitmap.Width(), s.Width);
    ASSERT_EQ(bitmap.Height(), height);
    EXPECT_EQ(bitmap.PixelFormat(), s.BitCount == 24 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < s.Width; ++x) ASSERT_EQ(bitmap.Pixel(x, y), bmpmake::Pattern(x, y)) << x << "," << y;
}

// GoogleTest allows no spaces or punctuation in test names, so the index stands in for the
// description. Inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Files, BmpGood, testing::ValuesIn(GoodFiles),
                         [](const testing::TestParamInfo<TGood>& info) { return "case" + std::to_string(info.index); });

struct TBad {
    const char* Message;  // part of the error text
    std::vector<std::uint8_t> File;
};

std::vector<std::uint8_t> Build(void (*edit)(TSpec&)) { return bmpmake::Make(With(edit)); }

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> f, std::size_t size) {
    f.resize(size);
    return f;
}

// Changes a finished file, so a huge size can be claimed without Make allocating its rows. The
// offsets used are 14 for the header size, 18 for the width and 22 for the height.
std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> f, std::size_t at, std::uint32_t value) {
    bmpmake::Put32(f, at, value);
    return f;
}

std::vector<TBad> BadFiles() {
    // 102 bytes: 54 of headers and 3 rows of 16. The cut lengths and the byte counts in the
    // messages below depend on this.
    const auto good = Build([](TSpec&) {});
    return {
        {"no \"BM\" signature", {}},
        {"no \"BM\" signature", {'B'}},
        {"no \"BM\" signature", std::vector<std::uint8_t>{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"truncated file header", Cut(good, 17)},
        {"truncated info header", Cut(good, 40)},
        {"OS/2", Build([](TSpec& s) { s.HeaderSize = 12; })},
        {"unsupported info header size 64", Build([](TSpec& s) { s.HeaderSize = 64; })},
        {"unsupported info header size 4294967295", Patched(good, 14, 0xFFFFFFFF)},
        {"unsupported bit depth 8", Build([](TSpec& s) { s.BitCount = 8; })},
        {"unsupported bit depth 16", Build([](TSpec& s) { s.BitCount = 16; })},
        {"unsupported bit depth 1", Build([](TSpec& s) { s.BitCount = 1; })},
        {"unsupported bit depth 0", Build([](TSpec& s) { s.BitCount = 0; })},
        {"compressed (RLE8)", Build([](TSpec& s) { s.Compression = 1; })},
        {"compressed (RLE4)", Build([](TSpec& s) { s.Compression = 2; })},
        {"compressed (JPEG)", Build([](TSpec& s) { s.Compression = 4; })},
        {"compressed (PNG)", Build([](TSpec& s) { s.Compression = 5; })},
        {"compressed (6)", Build([](TSpec& s) { s.Compression = 6, s.BitCount = 32; })},
        {"bit fields are only supported at 32 bits", Build([](TSpec& s) { s.Compression = 3; })},
        {"unsupported bit field masks", Build([](TSpec& s) {  // 10-10-10 fields
             // ByteOf gives 0 for such masks, so Make still builds a file of full length and the
             // masks are its one fault.
             s.BitCount = 32, s.Compression = 3;
             s.Masks[0] = 0x3FF00000, s.Masks[1] = 0x000FFC00, s.Masks[2] = 0x000003FF;
         })},
        {"unsupported bit field masks", Build([](TSpec& s) {  // two colours in one byte
             s.BitCount = 32, s.Compression = 3, s.Masks[1] = 0x00FF0000;
         })},
        {"unsupported bit field masks", Build([](TSpec& s) { s.BitCount = 32, s.Compression = 3, s.Masks[2] = 0; })},
        {"truncated bit field masks", Cut(Build([](TSpec& s) { s.BitCount = 32, s.Compression = 3; }), 60)},
        {"bad plane count 2", Build([](TSpec& s) { s.Planes = 2; })},
        // Sizes outside the encoder's, refused from the header alone: the
        // rows a header claims are never allocated.
        {"picture size 0 x 3 is out of range (each side 1 to 4095)", Build([](TSpec& s) { s.Width = 0; })},
        {"picture size -5 x 3 is out of range", Build([](TSpec& s) { s.Width = -5; })},
        {"picture size 5 x 0 is out of range", Build([](TSpec& s) { s.Height = 0; })},
        {"picture size 5 x 2147483648 is out of range", Patched(good, 22, 0x80000000)},
        {"picture size 4096 x 3 is out of range", Patched(good, 18, 4096)},
        {"picture size 5 x 4096 is out of range", Patched(good, 22, 0xFFFFF000)},  // top-down
        {"picture size 2147483647 x 2147483647 is out of range", Patched(Patched(good, 18, 0x7FFFFFFF), 22, 0x80000001)},
        {"picture size 1431655766 x 3 is out of range", Patched(good, 18, 0x55555556)},
        {"lies inside the headers", Build([](TSpec& s) { s.PixelOffset = 20; })},
        {"lies inside the headers", Build([](TSpec& s) { s.BitCount = 32, s.Compression = 3, s.PixelOffset = 54; })},
        {"truncated pixel data", Cut(good, good.size() - 1)},
        {"truncated pixel data", Build([](TSpec& s) { s.PixelOffset = 0xFFFFFFFF; })},
        {"truncated pixel data", Build([](TSpec& s) { s.PixelOffset = 55; })},  // one byte late
        // The largest size claimed by a file of a few bytes.
        {"truncated pixel data (50319360 bytes needed at offset 54, file has 102 bytes)",
         Patched(Patched(good, 18, 4095), 22, 4095)},
    };
}

TEST(BmpBad, EachFaultIsRefusedWithItsMessage) {
    const auto cases = BadFiles();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].Message);
        TBitmap bitmap(2, 2, TPixelFormat::pf24bit);
        // A marker that shows whether a failed read wrote to the bitmap.
        bitmap.SetPixel(1, 1, 0x123456);
        // A copy on the heap of exactly the file's size lets a sanitizer see any over-read.
        std::vector<std::uint8_t> file(cases[i].File);
        try {
            ReadBmp(file.data(), file.size(), bitmap);
            ADD_FAILURE() << "accepted";
        } catch (const EBmpError& e) {
            // A substring match, so a case may give just the start of a message. An exception of
            // another type is not caught here and fails the test.
            EXPECT_NE(e.Message.find(cases[i].Message), std::string::npos) << e.Message;
        }
        // The bitmap is untouched by a failed read.
        EXPECT_EQ(bitmap.Width(), 2);
        EXPECT_EQ(bitmap.Pixel(1, 1), 0x123456u);
    }
}

// The specs have no trailing bytes, so losing even the last byte cuts into the pixels. The files
// are 102 and 198 bytes long.
TEST(BmpBad, EveryShortenedFileIsRefused) {
    for (const auto& spec : {With([](TSpec&) {}), With([](TSpec& s) { s.HeaderSize = 124, s.BitCount = 32, s.Compression = 3; })}) {
        const auto good = bmpmake::Make(spec);
        for (std::size_t n = 0; n < good.size(); ++n) {
            std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
            TBitmap bitmap;
            EXPECT_THROW(ReadBmp(part.data(), part.size(), bitmap), EBmpError) << n << " bytes";
        }
    }
}

// Random damage to a good file must give a bitmap or an EBmpError, nothing
// else; run under a sanitizer this also proves every read stays in the file.
TEST(BmpBad, DamagedHeadersNeverEscapeTheFile) {
    const auto good = bmpmake::Make(With([](TSpec& s) { s.HeaderSize = 108, s.BitCount = 32, s.Compression = 3; }));
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> f = good;
        // Offsets 0 to 69 span the file header, the first 40 bytes of the info header and the four
        // masks at 54 to 69.
        for (int k = 0; k < 3; ++k) f[random() % 70] = std::uint8_t(random());
        // Drops 0 to 7 of the 182 bytes, so damage and truncation also occur together.
        f.resize(f.size() - random() % 8);
        TBitmap bitmap;
        try {
            ReadBmp(f.data(), f.size(), bitmap);
            EXPECT_GE(bitmap.Width(), 1);
            EXPECT_GE(bitmap.Height(), 1);
        } catch (const EBmpError&) {
            ++refused;
        }
    }
    // Guards against a loop that passes without ever reaching an error path.
    EXPECT_GT(refused, 0);
}

}  // namespace
