/*
 * Checks the path of a picture into the encoder: bitmap pixels become a luminance and two
 * half-size chrominance planes, whose 8 x 8 blocks are then coded. It first tests one plane's
 * storage, then plane sizes and colour formulas, then LoadBitmap, and last the intra picture that
 * EncodeIntraPicture writes to a stream. Planes are stored with both sides rounded up to multiples
 * of 16, and LoadBitmap must fill that margin as well, because blocks at the right and bottom
 * edges read it. Filled and Busy make the test pictures, while At and SamePlane look at the stored
 * samples, margin included.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "fixtures.h"
#include "mpegimg.h"

namespace {

// Takes coordinates in the stored plane, up to Stride and PaddedHeight, so tests can look at the
// margin; nothing is clamped or checked.
std::uint8_t At(const TImageBW& p, int x, int y) { return p.Data[static_cast<std::size_t>(y) * p.Stride + x]; }

TEST(ImageBW, NewPlaneIs64x64AndSameSizeKeepsTheBuffer) {
    TImageBW p;
    EXPECT_EQ(p.Width, 64);
    EXPECT_EQ(p.Height, 64);
    EXPECT_EQ(p.Stride, 64);
    EXPECT_EQ(p.PaddedHeight, 64);
    // A mark in the buffer: if SetSize with an unchanged size allocated or cleared again, the
    // pointer or this value would change.
    p.Data[100] = 42;
    const std::uint8_t* before = p.Data;
    p.SetSize(64, 64);
    EXPECT_EQ(p.Data, before);
    EXPECT_EQ(p.Data[100], 42);
    // One row more than 64 needs another 16 stored rows, hence 80.
    p.SetSize(64, 65);
    EXPECT_EQ(p.PaddedHeight, 80);
}

TEST(ImageBW, SizesRoundUpTo16) {
    struct {
        int W, H, Stride, Padded;
    } cases[] = {{1366, 768, 1376, 768}, {1920, 1080, 1920, 1088}, {1, 1, 16, 16}, {16, 17, 16, 32}, {4095, 4095, 4096, 4096}};
    for (const auto& c : cases) {
        TImageBW p;
        p.SetSize(c.W, c.H);
        EXPECT_EQ(p.Width, c.W);
        EXPECT_EQ(p.Height, c.H);
        EXPECT_EQ(p.Stride, c.Stride) << c.W;
        EXPECT_EQ(p.PaddedHeight, c.Padded) << c.H;
    }
}

TEST(ImageBW, SetPixelClampsIntoTheVisibleRectangle) {
    TImageBW p;
    p.SetSize(10, 5);
    // Clears the margin as well as the visible part, because the count at the end runs over the
    // complete storage.
    std::memset(p.Data, 0, static_cast<std::size_t>(p.Stride) * p.PaddedHeight);
    p.SetPixel(-3, 2, 11);
    // Both coordinates are too large for a 10 x 5 plane, so the sample must land at 9, 4 and not
    // in the margin at 10, 7.
    p.SetPixel(10, 7, 22);
    p.SetPixel(4, -1, 33);
    p.SetPixel(3, 3, 44);
    EXPECT_EQ(At(p, 0, 2), 11);
    EXPECT_EQ(At(p, 9, 4), 22);
    EXPECT_EQ(At(p, 4, 0), 33);
    EXPECT_EQ(At(p, 3, 3), 44);
    int stored = 0;
    // Four non-zero samples in all: a stray write into the margin would raise the count.
    for (int i = 0; i < p.Stride * p.PaddedHeight; ++i) stored += p.Data[i] != 0;
    EXPECT_EQ(stored, 4);
}

TEST(ImageBW, GetBlockReadsThroughTheStride) {
    TImageBW p;
    p.SetSize(20, 20);
    for (int y = 0; y < p.PaddedHeight; ++y)
        for (int x = 0; x < p.Stride; ++x) p.Data[y * p.Stride + x] = static_cast<std::uint8_t>(x + 10 * y);
    std::int32_t block[64];
    // The plane is 20 wide but stored as 32 x 32, so this block lies beyond the visible columns.
    // Stepping by Width instead of Stride would fetch other samples.
    p.GetBlock(24, 16, block);
    // The block holds rows one after another. The mask is needed because stored samples wrap at
    // 256: the last one is 31 + 230 = 261, kept as 5.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) ASSERT_EQ(block[8 * r + c], (24 + c + 10 * (16 + r)) & 255);
}

// Visible chrominance sizes are half the picture's, rounded down, while the storage must cover
// half of the padded luminance. For 33 x 65 the luminance is stored as 48 x 80; its half, 24 x 40,
// rounds up to 32 x 48, although the visible part is just 16 x 32.
TEST(MpegImage, PlaneSizes) {
    struct {
        int W, H;
        int CW, CH, CStride, CPadded;
    } cases[] = {
        {1366, 768, 683, 384, 688, 384},
        {1920, 1080, 960, 540, 960, 544},
        {64, 48, 32, 24, 32, 32},
        // 32k + 1: the last macroblock's chrominance block lies beyond the
        // plane's own rounded-up size, so its storage is widened to hold it.
        {33, 65, 16, 32, 32, 48},
        {1, 1, 0, 0, 16, 16},
        {4095, 4095, 2047, 2047, 2048, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
        auto img = std::make_unique<TMpegImage>();
        img->SetSize(c.W, c.H);
        EXPECT_EQ(img->Width(), c.W);
        EXPECT_EQ(img->Height(), c.H);
        for (const TImageBW* p : {&img->PlaneCb, &img->PlaneCr}) {
            EXPECT_EQ(p->Width, c.CW);
            EXPECT_EQ(p->Height, c.CH);
            EXPECT_EQ(p->Stride, c.CStride);
            EXPECT_EQ(p->PaddedHeight, c.CPadded);
            // Every chrominance block of the macroblock grid lies in the buffer.
            EXPECT_GE(p->Stride, img->PlaneY.Stride / 2);
            EXPECT_GE(p->PaddedHeight, img->PlaneY.PaddedHeight / 2);
        }
    }
}

TEST(MpegImage, MacroblockCount) {
    struct {
        int W, H, Count;
    } cases[] = {{1920, 1080, 8160}, {1366, 768, 4128}, {16, 16, 1}, {17, 16, 2}, {8, 8, 1}, {1024, 768, 3072}, {33, 1, 3}};
    for (const auto& c : cases) {
        auto img = std::make_unique<TMpegImage>();
        img->SetSize(c.W, c.H);
        EXPECT_EQ(img->MacroblockCount(), c.Count) << c.W << "x" << c.H;
    }
}

struct TColourCase {
    int R, G, B, Y, Cb, Cr;
};

TEST(ColourConversion, Examples) {
    // Greys must give 128 for both chrominance values, and luminance runs from 16 for black to 235
    // for white.
    const TColourCase cases[] = {
        {0, 0, 0, 16, 128, 128},       {255, 255, 255, 235, 128, 128}, {255, 0, 0, 82, 87, 253},
        {0, 255, 0, 145, 45, 23},      {0, 0, 255, 40, 253, 109},      {100, 100, 100, 102, 128, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.R << "," << c.G << "," << c.B);
        EXPECT_EQ(TMpegImage::RgbToY(c.R, c.G, c.B), c.Y);
        EXPECT_EQ(TMpegImage::RgbToCb(c.R, c.G, c.B), c.Cb);
        EXPECT_EQ(TMpegImage::RgbToCr(c.R, c.G, c.B), c.Cr);
    }
}

TEST(ColourConversion, LuminanceHalvesFollowTheExtendedComputation) {
    struct {
        int R, G, B, Y;
    } cases[] = {
        {64, 0, 0, 32},    // 16.5: exact, to even
        {192, 0, 0, 66},   // 49.5: exact, to even
        {0, 6, 26, 22},    // 5.5
        {0, 30, 130, 43},  // 27.5, computed a hair below: down to odd
    };
    // For 64, 0, 0 the weighted sum is 16.5, which goes to 16, plus the offset of 16 gives 32. For
    // 192, 0, 0 it is 49.5, which goes to 50 and gives 66.
    for (const auto& c : cases)
        EXPECT_EQ(TMpegImage::RgbToY(c.R, c.G, c.B), c.Y) << c.R << "," << c.G << "," << c.B;
}

// Away from the halves the result is the exact weighted sum rounded; at a
// half it goes down or to the even neighbour, never up to an odd one.
TEST(ColourConversion, LuminanceOfEveryColour) {
    int halvesDown = 0, halvesEven = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                // The weights are 330, 649 and 121 over 1280, so the comparison is done in
                // integers and has no rounding of its own.
                const int n = 330 * r + 649 * g + 121 * b;  // exact sum times 1280
                const int y = TMpegImage::RgbToY(r, g, b) - 16;
                const int below = n / 1280, rest = n % 1280;
                // 640 is exactly one half of 1280. Elsewhere ordinary rounding applies: up by one
                // above the half, unchanged below it.
                if (rest != 640) {
                    if (y != below + (rest > 640)) FAIL() << r << "," << g << "," << b << " gives " << y + 16;
                } else {
                    const int even = below % 2 == 0 ? below : below + 1;
                    if (y != below && y != even) FAIL() << r << "," << g << "," << b << " gives " << y + 16;
                    (y == below && y != even ? halvesDown : halvesEven) += 1;
                }
            }
    // Both kinds must occur, otherwise one of the permitted results would never have been
    // exercised.
    EXPECT_GT(halvesDown, 0);
    EXPECT_GT(halvesEven, 0);
}

#if defined(__x86_64__) || defined(__i386__)
// The luminance as x87 extended precision computes it: the weights by their
// bit patterns, one rounding per product and per sum, red + green first. The
// encoder does the same roundings in integers; here they are held to the
// hardware's for every colour.
int X87Luminance(int r, int g, int b) {
    // long double is narrower or wider on some platforms; without 64 mantissa bits the comparison
    // would be meaningless, so the build stops.
    static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended precision");
    static const long double WeightR = 0.2578125L;
    // The hexadecimal form gives the 64 mantissa bits directly. 649/1280 and 121/1280 have no
    // finite binary form, so the last bits decide on which side of a half some sums fall.
    static const long double WeightG = 0x81CCCCCCCCCCCCCCp-64L;
    static const long double WeightB = 0xC19999999999999Ap-67L;
    long double sum = static_cast<long double>(r) * WeightR;
    // The order of the additions matters, because each one rounds: adding blue before green could
    // give another last bit.
    sum = sum + static_cast<long double>(g) * WeightG;
    sum = sum + static_cast<long double>(b) * WeightB;
    const long double whole = std::floor(sum);
    const long double frac = sum - whole;
    int n = static_cast<int>(whole);
    // Rounds to nearest, and an exact half to the even neighbour: 16.5 stays 16, while 49.5
    // becomes 50. The sum is never negative, so floor is also truncation.
    if (frac > 0.5L || (frac == 0.5L && (n & 1) != 0)) ++n;
    return 16 + n;
}

// Both the step-by-step form and the shortcut.
TEST(ColourConversion, LuminanceEqualsTheX87ComputationForEveryColour) {
    std::int64_t wrong = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const int want = X87Luminance(r, g, b);
                const int steps = TMpegImage::RgbToYExtended(r, g, b), shortcut = TMpegImage::RgbToY(r, g, b);
                // wrong goes up for each differing colour, but only the first five are printed, so
                // a broken formula does not produce millions of messages.
                if ((steps != want || shortcut != want) && wrong++ < 5)
                    ADD_FAILURE() << r << "," << g << "," << b << ": " << steps << " step by step, " << shortcut
                                  << " by the shortcut, x87 " << want;
            }
    EXPECT_EQ(wrong, 0);
}
#endif

TEST(ColourConversion, ChrominanceTruncatesTowardZero) {
    // The sum is divided by 128 and then 128 is added. Truncation takes -1 to 0 and the result to
    // 128, where rounding down would give 127; -128 gives exactly -1, hence 127.
    EXPECT_EQ(TMpegImage::RgbToCr(3, 0, 19), 128);  // sum -1
    EXPECT_EQ(TMpegImage::RgbToCr(4, 0, 38), 127);  // sum -128
    EXPECT_EQ(TMpegImage::RgbToCb(1, 0, 0), 128);   // sum -21
    EXPECT_EQ(TMpegImage::RgbToCb(0, 0, 3), 129);   // sum 189
    // Steps of 5 still reach 255 (51 x 5), so the extreme colours at the ends of the range are
    // among those tried.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 5) {
                const int cb = TMpegImage::RgbToCb(r, g, b), cr = TMpegImage::RgbToCr(r, g, b);
                ASSERT_TRUE(cb >= 3 && cb <= 253 && cr >= 3 && cr <= 253);
            }
}

// The colour source is a plain function pointer, so a lambda passed here must not capture
// anything.
TBitmap Filled(int w, int h, TPixelFormat f, std::uint32_t (*colour)(int x, int y)) {
    TBitmap bmp(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixel(x, y, colour(x, y));
    return bmp;
}

// Does not mask its arguments: each must be 0 to 255, or it spills into the neighbouring channel.
std::uint32_t Rgb(int r, int g, int b) {
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}
// Depends on the position alone, so pictures of different sizes agree wherever they overlap. The
// masks keep each channel in range.
std::uint32_t Busy(int x, int y) { return Rgb((x * 37 + y * 11) & 255, (x * 5 + y * 71) & 255, (x * y + 3 * x) & 255); }

// Stride and stored height are compared first, so that memcmp reads the same amount from both. The
// margin is compared too, but not the visible Width and Height.
bool SamePlane(const TImageBW& a, const TImageBW& b) {
    return a.Stride == b.Stride && a.PaddedHeight == b.PaddedHeight &&
           std::memcmp(a.Data, b.Data, static_cast<std::size_t>(a.Stride) * a.PaddedHeight) == 0;
}

TEST(LoadBitmap, ChrominanceComesFromTheUpperRowOfEachPair) {
    // Upper rows are red and lower rows blue. Averaging the two rows would give neither 87 nor
    // 253, so the checks below tell the cases apart.
    TBitmap bmp = Filled(6, 4, TPixelFormat::pf24bit, [](int, int y) { return y % 2 ? Rgb(0, 0, 255) : Rgb(255, 0, 0); });
    auto img = std::make_unique<TMpegImage>();
    img->LoadBitmap(&bmp, bmp.PixelFormat());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(At(img->PlaneCb, x, y), 87);
            EXPECT_EQ(At(img->PlaneCr, x, y), 253);
        }
    EXPECT_EQ(At(img->PlaneY, 0, 0), 82);
    // Luminance is still taken from both rows: 82 for red above, 40 for blue below.
    EXPECT_EQ(At(img->PlaneY, 0, 1), 40);
}

TEST(LoadBitmap, ChrominanceAveragesPairsTruncating) {
    TBitmap bmp(2, 2, TPixelFormat::pf32bit);
    // Both rows are alike, so the choice of row plays no part here and just the horizontal average
    // is tested.
    for (int y = 0; y < 2; ++y) {
        bmp.SetPixel(0, y, Rgb(200, 100, 0));
        bmp.SetPixel(1, y, Rgb(101, 50, 3));
    }
    auto img = std::make_unique<TMpegImage>();
    img->LoadBitmap(&bmp, bmp.PixelFormat());
    // The channels are averaged before conversion: (200 + 101) / 2 = 150, (100 + 50) / 2 = 75 and
    // (0 + 3) / 2 = 1.
    EXPECT_EQ(At(img->PlaneCb, 0, 0), TMpegImage::RgbToCb(150, 75, 1));
    EXPECT_EQ(At(img->PlaneCr, 0, 0), TMpegImage::RgbToCr(150, 75, 1));
    EXPECT_NE(TMpegImage::RgbToCr(150, 75, 1), TMpegImage::RgbToCr(151, 75, 2));  // rounding would show
}

TEST(LoadBitmap, TwentyFourAndThirtyTwoBitsGiveTheSamePlanes) {
    TBitmap a = Filled(37, 21, TPixelFormat::pf24bit, Busy);
    TBitmap b = Filled(37, 21, TPixelFormat::pf32bit, Busy);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x) b.ScanLine(y)[4 * x + 3] = 0xAB;  // the unread fourth byte
    auto ia = std::make_unique<TMpegImage>(), ib = std::make_unique<TMpegImage>();
    ia->LoadBitmap(&a, a.PixelFormat());
    ib->LoadBitmap(&b, b.PixelFormat());
    EXPECT_TRUE(SamePlane(ia->PlaneY, ib->PlaneY));
    EXPECT_TRUE(SamePlane(ia->PlaneCb, ib->PlaneCb));
    EXPECT_TRUE(SamePlane(ia->PlaneCr, ib->PlaneCr));
    // Equal planes could still be equally wrong, so one sample is compared with the colour Busy
    // gives at 5, 7.
    EXPECT_EQ(At(ia->PlaneY, 5, 7), TMpegImage::RgbToY((5 * 37 + 7 * 11) & 255, (25 + 7 * 71) & 255, (35 + 15) & 255));
}

// An odd last column and an odd last row add nothing to the chrominance.
TEST(LoadBitmap, OddWidthAndHeight) {
    // The two pictures share their first 8 columns and 6 rows. If the ninth column or seventh row
    // reached the chrominance, the planes would differ.
    TBitmap odd = Filled(9, 7, TPixelFormat::pf24bit, Busy);
    TBitmap even = Filled(8, 6, TPixelFormat::pf24bit, Busy);
    auto io = std::make_unique<TMpegImage>(), ie = std::make_unique<TMpegImage>();
    io->LoadBitmap(&odd, odd.PixelFormat());
    ie->LoadBitmap(&even, even.PixelFormat());
    for (const auto& planes : {std::make_pair(&io->PlaneCb, &ie->PlaneCb), std::make_pair(&io->PlaneCr, &ie->PlaneCr)}) {
        ASSERT_EQ(planes.first->Width, 4);
        ASSERT_EQ(planes.first->Height, 3);
        EXPECT_TRUE(SamePlane(*planes.first, *planes.second));
    }
}

// Outside the visible picture every plane repeats its nearest visible sample,
// refreshed by every load.
TEST(LoadBitmap, EdgeSamplesRepeatTheNearestVisibleOne) {
    // One image takes both pictures, so a margin left over from the first load would show up in
    // the second.
    auto img = std::make_unique<TMpegImage>();
    TBitmap first = Filled(17, 19, TPixelFormat::pf24bit, Busy);
    // The coordinates are swapped and shifted so that the edge samples change too.
    TBitmap second = Filled(17, 19, TPixelFormat::pf24bit, [](int x, int y) { return Busy(y, x + 1); });
    for (const TBitmap* bmp : {&first, &second}) {
        img->LoadBitmap(bmp, bmp->PixelFormat());
        for (const TImageBW* p : {&img->PlaneY, &img->PlaneCb, &img->PlaneCr})
            for (int y = 0; y < p->PaddedHeight; ++y)
                for (int x = 0; x < p->Stride; ++x)
                    ASSERT_EQ(At(*p, x, y), At(*p, std::min(x, p->Width - 1), std::min(y, p->Height - 1)))
                        << x << "," << y << " of a " << p->Width << "x" << p->Height << " plane";
        // The loop compares the plane with itself; this ties the margin to the bitmap, whose last
        // visible pixel, 16, 18, must fill the stored corner 31, 31.
        const std::uint32_t corner = bmp->Pixel(16, 18);
        EXPECT_EQ(At(img->PlaneY, 31, 31), TMpegImage::RgbToY(corner >> 16, (corner >> 8) & 255, corner & 255));
    }
}

// One row high: the chrominance planes have no row; nothing is stored in them
// and they hold 128, as does a plane with no column.
TEST(LoadBitmap, PlanesWithoutVisibleSamplesHold128) {
    struct {
        int W, H;
    } cases[] = {{7, 1}, {1, 1}, {1, 9}, {33, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
        // Red would convert to 87 and 253, so a 128 can only be the fill value and not a converted
        // sample.
        TBitmap bmp = Filled(c.W, c.H, TPixelFormat::pf32bit, [](int, int) { return Rgb(255, 0, 0); });
        auto img = std::make_unique<TMpegImage>();
        img->LoadBitmap(&bmp, bmp.PixelFormat());
        for (const TImageBW* p : {&img->PlaneCb, &img->PlaneCr}) {
            // Guards the table: each case must have a chrominance plane with no column or no row,
            // such as 3 x 0 for a 7 x 1 picture.
            ASSERT_TRUE(p->Width == 0 || p->Height == 0);
            for (int i = 0; i < p->Stride * p->PaddedHeight; ++i) ASSERT_EQ(p->Data[i], 128) << i;
        }
        // Luminance has at least one visible sample in each case, so its margin repeats red's 82
        // and not the neutral 128.
        for (int i = 0; i < img->PlaneY.Stride * img->PlaneY.PaddedHeight; ++i) ASSERT_EQ(img->PlaneY.Data[i], 82);
    }
}

// Width 33: the third macroblock's chrominance block (x 16..23) lies beyond
// the 16 visible chrominance columns and reads their replicated edge.
TEST(MpegImage, LastChrominanceBlockOf32kPlus1IsInsideThePlane) {
    TBitmap bmp = Filled(33, 33, TPixelFormat::pf24bit, Busy);
    auto img = std::make_unique<TMpegImage>();
    img->LoadBitmap(&bmp, bmp.PixelFormat());
    std::int32_t block[64];
    // This block lies past the visible 16 x 16 in both directions, so all 64 values repeat the
    // corner sample 15, 15.
    img->PlaneCb.GetBlock(16, 16, block);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], At(img->PlaneCb, 15, 15));
    // Here the rows are visible and just the columns are outside, so each row repeats its own last
    // sample.
    img->PlaneCr.GetBlock(16, 0, block);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(block[8 * r + c], At(img->PlaneCr, 15, r));
}

class PictureTest : public ::testing::Test {
protected:
    // Builds the picture, its planes and an open stream. Tests call it themselves, since each
    // needs its own size.
    void Load(int w, int h) {
        Bmp = Filled(w, h, TPixelFormat::pf24bit, Busy);
        Img = std::make_unique<TMpegImage>();
        Img->LoadBitmap(&Bmp, Bmp.PixelFormat());
        S = std::make_unique<TMpegStream>();
        S->Open(&Out);
        S->PutBits(0xFF, 8);  // so that the picture header adds no zero byte
    }
    TBitmap Bmp;
    std::unique_ptr<TMpegImage> Img;
    // Declared before S, which is opened on its address, so that it outlives the stream.
    TRecordingStream Out;
    std::unique_ptr<TMpegStream> S;
};

TEST_F(PictureTest, MacroblocksFollowTheSliceHeaderWithoutGaps) {
    Load(16, 16);
    Img->EncodeIntraPicture(9, S.get());
    // One macroblock fits in the stream's buffer, so the full picture can be read as pending bits
    // without the padding of a flush.
    const std::string bits = PendingBits(*S);
    EXPECT_EQ(bits.substr(0, 8 + 64 + 38),
              B("11111111  00000000 00000000 00000001 00000000 0000000000 001 1111111111111111 0 00"
                "  00000000 00000000 00000001 00000001 01001 0"));
    // Then 1, 1 and the six blocks as the block coder writes them.
    auto ref = std::make_unique<TMpegStream>();
    TRecordingStream refOut;
    ref->Open(&refOut);
    // In S the picture header resets the predictors; ref writes no header, so they are set by hand
    // to the same start.
    ref->DcPredY = ref->DcPredCb = ref->DcPredCr = 128;
    ref->PutBit(1);
    ref->PutBit(1);
    std::int32_t block[64];
    // Each entry is x, y and plane: the four luminance quarters in reading order, then one block
    // of each chrominance plane. One stream codes all six, so predictors carry over from block to
    // block and the order must be the encoder's.
    const int order[6][3] = {{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {8, 8, 0}, {0, 0, 1}, {0, 0, 2}};
    for (const auto& o : order) {
        (o[2] == 0 ? Img->PlaneY : o[2] == 1 ? Img->PlaneCb : Img->PlaneCr).GetBlock(o[0], o[1], block);
        WriteBlock(ref.get(), block, 9, o[2]);
    }
    // Comparing everything up to the end also shows that nothing follows the sixth block.
    EXPECT_EQ(bits.substr(8 + 64 + 38), PendingBits(*ref));
}

TEST_F(PictureTest, CodingTwiceGivesTheSameSliceData) {
    Load(40, 24);
    Img->EncodeIntraPicture(5, S.get());
    S->FlushBuffer();
    const auto first = Out.Bytes();
    // Drops the first picture's bytes, so that Bytes below returns the second alone. The new lead
    // byte then puts both pictures at the same offsets.
    Out.Writes.clear();
    S->PutBits(0xFF, 8);
    Img->EncodeIntraPicture(5, S.get());
    S->FlushBuffer();
    const auto second = Out.Bytes();
    ASSERT_EQ(first.size(), second.size());
    // The reference's 10 bits begin at byte 5, so its lowest two are the top bits of byte 6.
    EXPECT_NE(first[6], second[6]);  // temporal reference 0, then 1
    // One lead byte and eight of header come before byte 9. From there on the data must match,
    // which needs predictors that start afresh with each picture.
    EXPECT_TRUE(std::equal(first.begin() + 9, first.end(), second.begin() + 9));
    // A single slice holds both macroblock rows of the 24-line picture.
    EXPECT_EQ(StartCodeText(first), "Is");
}

}  // namespace
