// Every fast kernel against its plain form, bit for bit, on each instruction
// set this CPU has: random and real content, every scale, odd and even sizes,
// both pixel formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "content.h"
#include "fixtures.h"
#include "mpeg.h"
#include "mpegfast.h"
#include "mpegimg.h"

namespace {

// The tiers of this architecture that this CPU has, lowest first.
std::vector<Fast::TIsa> Isas() {
    std::vector<Fast::TIsa> out;
    for (Fast::TIsa isa : Fast::Tiers())
        if (Fast::IsaSupported(isa)) out.push_back(isa);
    return out;
}

Fast::TKernels KernelsFor(Fast::TIsa isa) {
    Fast::TKernels k{};
    Fast::InitKernels(isa, k);
    return k;
}

// Each architecture's own list, and nothing of another one's.
TEST(Kernels, TiersAreThisArchitecturesList) {
    const std::vector<Fast::TIsa> tiers(Fast::Tiers().begin(), Fast::Tiers().end());
#if defined(__x86_64__)
    const std::vector<Fast::TIsa> want = {Fast::TIsa::Portable, Fast::TIsa::Sse2, Fast::TIsa::Sse41, Fast::TIsa::Avx2};
    const Fast::TIsa foreign = Fast::TIsa::Neon;
    EXPECT_TRUE(Fast::IsaSupported(Fast::TIsa::Sse2));
#elif defined(__aarch64__)
    const std::vector<Fast::TIsa> want = {Fast::TIsa::Portable, Fast::TIsa::Neon};
    const Fast::TIsa foreign = Fast::TIsa::Avx2;
    EXPECT_EQ(Fast::BestIsa(), Fast::TIsa::Neon);
#else
    const std::vector<Fast::TIsa> want = {Fast::TIsa::Portable};
    const Fast::TIsa foreign = Fast::TIsa::Neon;
#endif
    EXPECT_EQ(tiers, want);
    for (std::size_t i = 0; i < tiers.size(); ++i) EXPECT_EQ(Fast::TierRank(tiers[i]), static_cast<int>(i));
    EXPECT_EQ(Fast::TierRank(foreign), -1);
    EXPECT_FALSE(Fast::IsaSupported(foreign));
    // A tier of another architecture gets the plain entries only.
    const Fast::TKernels plain = KernelsFor(Fast::TIsa::Portable), other = KernelsFor(foreign);
    EXPECT_TRUE(other.DctQuant2 == plain.DctQuant2 && other.ConvertRow == plain.ConvertRow);
    // The best tier is the last one of the list this CPU has.
    EXPECT_TRUE(Fast::IsaSupported(Fast::TIsa::Portable));
    EXPECT_EQ(Fast::BestIsa(), Isas().back());
}

TEST(Kernels, LuminanceOfEveryColourEqualsTheExtendedComputation) {
    std::int64_t wrong = 0;
    for (std::int32_t r = 0; r < 256; ++r)
        for (std::int32_t g = 0; g < 256; ++g)
            for (std::int32_t b = 0; b < 256; ++b)
                if (Fast::RgbToY(r, g, b) != TMpegImage::RgbToY(r, g, b)) {
                    if (wrong++ < 5) ADD_FAILURE() << r << " " << g << " " << b;
                }
    EXPECT_EQ(wrong, 0);
}

// Rows of every colour through the row kernel, at 24 and 32 bits; the scalar
// luminance is held to the extended computation above.
TEST(Kernels, RowConversionOfEveryColour) {
    // One pixel more than a whole number of 16-pixel steps, so that the
    // scalar tail also runs.
    constexpr std::int32_t Width = 257;
    std::vector<std::uint8_t> src(Width * 4), y(Width), cb(Width / 2), cr(Width / 2);
    for (Fast::TIsa isa : Isas())
    for (std::int32_t bpp : {3, 4}) {
        const Fast::TKernels k = KernelsFor(isa);
        SCOPED_TRACE(Fast::IsaName(isa));
        std::int64_t wrong = 0;
        for (std::int32_t r = 0; r < 256; ++r)
            for (std::int32_t g = 0; g < 256; ++g) {
                for (std::int32_t b = 0; b < Width; ++b) {
                    // Pairs of neighbours differ, so that the averages round.
                    const std::int32_t b2 = b == 256 ? r : (b & 1) ? (b ^ 0x80) : b;
                    std::uint8_t* p = &src[static_cast<std::size_t>(b * bpp)];
                    p[0] = static_cast<std::uint8_t>(b2);
                    p[1] = static_cast<std::uint8_t>(g);
                    p[2] = static_cast<std::uint8_t>(r);
                    if (bpp == 4) p[3] = static_cast<std::uint8_t>(r ^ g ^ b);
                }
                k.ConvertRow(src.data(), bpp, Width, y.data(), cb.data(), cr.data(), nullptr);
                for (std::int32_t x = 0; x < Width; ++x) {
                    const std::uint8_t* p = &src[static_cast<std::size_t>(x * bpp)];
                    if (y[static_cast<std::size_t>(x)] != Fast::RgbToY(p[2], p[1], p[0])) ++wrong;
                }
                for (std::int32_t i = 0; i < Width / 2; ++i) {
                    const std::uint8_t* p = &src[static_cast<std::size_t>(2 * i * bpp)];
                    const std::uint8_t* q = p + bpp;
                    const std::int32_t ar = (p[2] + q[2]) / 2, ag = (p[1] + q[1]) / 2, ab = (p[0] + q[0]) / 2;
                    if (cb[static_cast<std::size_t>(i)] != TMpegImage::RgbToCb(ar, ag, ab)) ++wrong;
                    if (cr[static_cast<std::size_t>(i)] != TMpegImage::RgbToCr(ar, ag, ab)) ++wrong;
                }
            }
        EXPECT_EQ(wrong, 0) << bpp;
    }
}

// Blocks that push the transform: noise, extremes, checkerboards, stripes,
// flat values, ramps, and blocks cut from text and gradient pictures.
std::vector<std::vector<std::uint8_t>> TestPlanes() {
    std::vector<std::vector<std::uint8_t>> planes;  // 24 x 16 each, stride 24
    TRandom rnd(7);
    auto plane = [&](auto f) {
        std::vector<std::uint8_t> p(24 * 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) p[static_cast<std::size_t>(y * 24 + x)] = static_cast<std::uint8_t>(f(x, y));
        planes.push_back(p);
    };
    for (int i = 0; i < 200; ++i) plane([&](int, int) { return rnd.Below(256); });
    for (int i = 0; i < 40; ++i) plane([&](int, int) { return rnd.Below(2) ? 255 : 0; });
    plane([](int x, int y) { return ((x + y) & 1) ? 255 : 0; });
    plane([](int x, int y) { return ((x + y) & 1) ? 0 : 255; });
    plane([](int x, int) { return (x & 1) ? 255 : 0; });
    plane([](int, int y) { return (y & 1) ? 255 : 0; });
    plane([](int x, int y) { return ((x / 2 + y / 2) & 1) ? 255 : 0; });
    plane([](int x, int) { return x < 4 ? 0 : 255; });
    for (int v : {0, 1, 127, 128, 254, 255}) plane([v](int, int) { return v; });
    plane([](int x, int y) { return 100 + 2 * x + y; });
    plane([](int x, int y) { return 255 - 10 * x - y; });
    for (TContent c : {TContent::Text, TContent::Gradient}) {
        const TBitmap bmp = MakeContent(24 * 4, 16 * 4, TPixelFormat::pf24bit, c, 3);
        for (int by = 0; by < 4; ++by)
            for (int bx = 0; bx < 4; ++bx)
                plane([&](int x, int y) { return bmp.ScanLine(by * 16 + y)[(bx * 24 + x) * 3 + 1]; });
    }
    return planes;
}

TEST(Kernels, TransformAndQuantisationMatchThePlainFormOnEveryIsa) {
    const auto planes = TestPlanes();
    std::int64_t compared = 0;
    for (Fast::TIsa isa : Isas()) {
        SCOPED_TRACE(Fast::IsaName(isa));
        const Fast::TKernels k = KernelsFor(isa);
        for (std::int32_t q = 1; q <= 31; ++q)
            for (const auto& p : planes)
                // Two blocks side by side and two at odd offsets.
                for (int off : {0, 3}) {
                    const std::uint8_t* a = p.data() + off;
                    const std::uint8_t* b = p.data() + 8 * 24 + 8 + off;
                    alignas(32) std::int16_t la[64], lb[64];
                    std::uint64_t nz[2];
                    k.DctQuant2(a, b, 24, q, la, lb, nz);
                    const std::uint8_t* src[2] = {a, b};
                    const std::int16_t* got[2] = {la, lb};
                    for (int k = 0; k < 2; ++k) {
                        std::int32_t block[64];
                        for (int r = 0; r < 8; ++r)
                            for (int c = 0; c < 8; ++c) block[8 * r + c] = src[k][r * 24 + c];
                        ForwardDct(block);
                        QuantizeIntra(q, block);
                        std::uint64_t mask = 0;
                        for (int i = 0; i < 64; ++i) {
                            ASSERT_EQ(got[k][i], block[i]) << "scale " << q << " index " << i;
                            if (block[i] != 0) mask |= std::uint64_t{1} << i;
                        }
                        ASSERT_EQ(nz[k], mask) << "scale " << q;
                        ++compared;
                    }
                }
    }
    EXPECT_GT(compared, 0);
}

// ---------------------------------------------------------------------------
// The kernel table, checked entry by entry as x264's checkasm does: for each
// tier this CPU has, the table a CPU with that tier fills; every entry that
// differs from the plain table's is held to the plain entry, bit for bit.

// The transform of every test plane at every scale, both blocks of a call
// at even and odd offsets.
void CheckDctQuant2(Fast::TDctQuant2Fn fn, Fast::TDctQuant2Fn plain) {
    const auto planes = TestPlanes();
    for (std::int32_t q = 1; q <= 31; ++q)
        for (std::size_t n = 0; n < planes.size(); ++n)
            for (int off : {0, 3, 8}) {
                const std::uint8_t* a = planes[n].data() + off;
                const std::uint8_t* b = planes[n].data() + 8 * 24 + 16 - off;
                alignas(32) std::int16_t got[2][64], want[2][64];
                std::uint64_t gotNz[2], wantNz[2];
                fn(a, b, 24, q, got[0], got[1], gotNz);
                plain(a, b, 24, q, want[0], want[1], wantNz);
                for (int k = 0; k < 2; ++k) {
                    ASSERT_EQ(std::memcmp(got[k], want[k], sizeof got[k]), 0)
                        << "plane " << n << " offset " << off << " scale " << q << " block " << k;
                    ASSERT_EQ(gotNz[k], wantNz[k]) << "plane " << n << " offset " << off << " scale " << q;
                }
            }
}

// Rows of every width around the steps of 16 and 32 pixels, both formats,
// with and without chrominance, alone and below rows that repeat them
// wholly, in part or not at all. Each buffer is exactly as long as the row,
// so that a read past its end shows in the sanitizer build; the outputs have
// guard bytes that must stay untouched.
void CheckConvertRow(Fast::TConvertRowFn fn, Fast::TConvertRowFn plain) {
    TRandom rnd(3);
    // Colours at an exact half, which the SIMD forms redo one by one.
    const std::uint32_t halves[] = {0x400000, 0xC00000, 0x00061A, 0x001E82};
    for (std::int32_t width : {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 96, 100, 113, 127, 240, 257})
        for (std::int32_t bpp : {3, 4}) {
            const auto row = [&](std::uint64_t kind) {
                std::vector<std::uint8_t> r(static_cast<std::size_t>(width * bpp));
                for (std::int32_t x = 0; x < width; ++x) {
                    std::uint32_t c = rnd.Next() & 0xFFFFFF;
                    if (kind == 1) c = halves[static_cast<std::size_t>(x) % 4];
                    if (kind == 2) c = x % 7 < 3 ? halves[(static_cast<std::size_t>(x) / 7) % 4] : c;
                    for (std::int32_t k = 0; k < bpp; ++k)
                        r[static_cast<std::size_t>(x * bpp + k)] = static_cast<std::uint8_t>(k < 3 ? c >> (8 * k) : x);
                }
                return r;
            };
            for (std::uint64_t kind = 0; kind < 3; ++kind) {
                const std::vector<std::uint8_t> cur = row(kind), other = row(kind);
                // Above: none, the same row, the same in its first 40 pixels
                // only, and the same just above but not two above.
                for (int variant = 0; variant < 4; ++variant)
                    for (bool chroma : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "width " << width << " bpp " << bpp << " content " << kind
                                                        << " above " << variant << (chroma ? " with" : " without")
                                                        << " chrominance");
                        std::vector<std::uint8_t> src1 = cur, src2 = cur;
                        if (variant == 2)
                            for (std::size_t i = static_cast<std::size_t>(std::min(width, 40) * bpp); i < src1.size(); ++i)
                                src1[i] = src2[i] = other[i];
                        if (variant == 3) src2 = other;
                        const std::size_t w = static_cast<std::size_t>(width), h = w / 2;
                        std::vector<std::uint8_t> y1(w), cb2(h + 1), cr2(h + 1), scratch(w);
                        plain(src1.data(), bpp, width, y1.data(), nullptr, nullptr, nullptr);
                        plain(src2.data(), bpp, width, scratch.data(), cb2.data(), cr2.data(), nullptr);
                        Fast::TRowsAbove above;
                        if (variant != 0) above = {src1.data(), y1.data(), src2.data(), cb2.data(), cr2.data()};
                        std::vector<std::uint8_t> got[3], want[3];
                        for (auto* out : {got, want}) {
                            out[0].assign(w + 32, 0xA5);
                            out[1].assign(h + 32, 0x5A);
                            out[2].assign(h + 32, 0x3C);
                        }
                        fn(cur.data(), bpp, width, got[0].data(), chroma ? got[1].data() : nullptr,
                           chroma ? got[2].data() : nullptr, &above);
                        plain(cur.data(), bpp, width, want[0].data(), chroma ? want[1].data() : nullptr,
                              chroma ? want[2].data() : nullptr, nullptr);
                        const char* planes[3] = {"luminance", "blue difference", "red difference"};
                        for (int k = 0; k < 3; ++k) {
                            const auto at = std::mismatch(got[k].begin(), got[k].end(), want[k].begin());
                            ASSERT_TRUE(at.first == got[k].end())
                                << planes[k] << " sample " << (at.first - got[k].begin()) << ": " << int{*at.first}
                                << ", plain " << int{*at.second};
                        }
                    }
            }
        }
}

std::vector<Fast::TIsa> TiersAbovePlain() {
    std::vector<Fast::TIsa> out = Isas();
    out.erase(out.begin());
    return out;
}

TEST(KernelTable, EveryEntryATierChangesMatchesThePlainEntry) {
    Fast::TKernels plain;
    Fast::InitKernels(Fast::TIsa::Portable, plain);
    std::string report;
    for (Fast::TIsa isa : TiersAbovePlain()) {
        Fast::TKernels tier;
        Fast::InitKernels(isa, tier);
        std::string checked;
        if (tier.DctQuant2 != plain.DctQuant2) {
            SCOPED_TRACE(std::string(Fast::IsaName(isa)) + " DctQuant2");
            CheckDctQuant2(tier.DctQuant2, plain.DctQuant2);
            checked += " DctQuant2";
        }
        if (tier.ConvertRow != plain.ConvertRow) {
            SCOPED_TRACE(std::string(Fast::IsaName(isa)) + " ConvertRow");
            CheckConvertRow(tier.ConvertRow, plain.ConvertRow);
            checked += " ConvertRow";
        }
        if (HasFatalFailure()) return;
        report += std::string(report.empty() ? "" : "; ") + Fast::IsaName(isa) + ":" + checked;
        std::printf("kernel table, %-7s matches the plain entries:%s\n", Fast::IsaName(isa), checked.c_str());
    }
    RecordProperty("checked", report);
}

// Which file's entry each tier puts in the table: a tier whose entry is left
// out (as the SSE4.1 conversion once was) would pass the checker unseen.
TEST(KernelTable, EachTierInstallsItsEntries) {
    const struct {
        Fast::TIsa Isa;
        Fast::TDctQuant2Fn DctQuant2;
        Fast::TConvertRowFn ConvertRow;
    } cases[] = {
        {Fast::TIsa::Portable, Fast::DctQuant2Plain, Fast::ConvertRowPlain},
#if defined(__x86_64__)
        {Fast::TIsa::Sse2, Fast::DctQuant2Sse2, Fast::ConvertRowPlain},
        {Fast::TIsa::Sse41, Fast::DctQuant2Sse41, Fast::ConvertRowSse41},
        {Fast::TIsa::Avx2, Fast::DctQuant2Avx2, Fast::ConvertRowAvx2},
#endif
#if defined(__aarch64__)
        {Fast::TIsa::Neon, Fast::DctQuant2Neon, Fast::ConvertRowPlain},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Fast::IsaName(c.Isa));
        Fast::TKernels k;
        Fast::InitKernels(c.Isa, k);
        EXPECT_TRUE(k.DctQuant2 == c.DctQuant2);
        EXPECT_TRUE(k.ConvertRow == c.ConvertRow);
    }
}

// Each encoder has its own table: the best tier's unless Init is given one,
// and a second encoder of another tier, coding in between, changes nothing
// of the first one's pictures.
TEST(KernelTable, EachEncoderHasItsOwnTable) {
    const Fast::TKernels best = KernelsFor(Fast::BestIsa());
    TMpegImage image;
    EXPECT_EQ(image.Isa(), Fast::BestIsa());
    EXPECT_TRUE(image.Kernels.DctQuant2 == best.DctQuant2 && image.Kernels.ConvertRow == best.ConvertRow);

    const TBitmap bmp = MakeContent(96, 64, TPixelFormat::pf24bit, TContent::Text, 4);
    TRecordingStream alone;
    {
        TMpeg mpeg;
        mpeg.Init(96, 64, 5, 1, &alone);
        EXPECT_EQ(mpeg.Image->Isa(), Fast::BestIsa());
        for (int i = 0; i < 3; ++i) mpeg.AddFrame(&bmp);
    }
    for (Fast::TIsa isa : Isas()) {
        SCOPED_TRACE(Fast::IsaName(isa));
        TRecordingStream first, second;
        {
            TMpeg a, b;
            a.Init(96, 64, 5, 1, &first);
            b.Init(96, 64, 5, 1, &second, isa);
            EXPECT_EQ(b.Image->Isa(), isa);
            const Fast::TKernels want = KernelsFor(isa);
            EXPECT_TRUE(b.Image->Kernels.DctQuant2 == want.DctQuant2);
            EXPECT_TRUE(b.Image->Kernels.ConvertRow == want.ConvertRow);
            for (int i = 0; i < 3; ++i) {
                a.AddFrame(&bmp);
                b.AddFrame(&bmp);
            }
            EXPECT_TRUE(a.Image->Kernels.DctQuant2 == best.DctQuant2);
        }
        EXPECT_EQ(first.Bytes(), alone.Bytes());
        EXPECT_EQ(second.Bytes(), alone.Bytes());
    }
}

// A tier this CPU or this architecture lacks is a bad parameter of Init.
TEST(KernelTable, InitRefusesATierThisCpuLacks) {
    for (Fast::TIsa isa : {Fast::TIsa::Portable, Fast::TIsa::Sse2, Fast::TIsa::Sse41, Fast::TIsa::Avx2, Fast::TIsa::Neon}) {
        SCOPED_TRACE(Fast::IsaName(isa));
        TRecordingStream out;
        TMpeg mpeg;
        if (Fast::IsaSupported(isa)) {
            EXPECT_NO_THROW(mpeg.Init(16, 16, 5, 1, &out, isa));
        } else {
            EXPECT_THROW(mpeg.Init(16, 16, 5, 1, &out, isa), Exception);
            EXPECT_FALSE(mpeg.Initialized);
        }
    }
}

TEST(Kernels, AcCodesMatchTheTableSearchForEveryPair) {
    for (std::int32_t run = 0; run <= 62; ++run)
        for (std::int32_t level = -255; level <= 255; ++level) {
            if (level == 0) continue;
            std::int32_t len1 = 0, code1 = 0, len2 = 0, code2 = 0;
            LookupAcCode(run, level, len1, code1);
            Fast::AcCode(run, level, len2, code2);
            ASSERT_EQ(len2, len1) << run << " " << level;
            ASSERT_EQ(code2, code1) << run << " " << level;
        }
}

// Block writing from levels against WriteBlock from samples, with predictors
// of every kind carried across blocks.
TEST(Kernels, BlockWritingMatchesWriteBlock) {
    const auto planes = TestPlanes();
    for (std::int32_t q : {1, 2, 3, 7, 15, 22, 30, 31}) {
        TRecordingStream outPlain, outFast;
        auto plain = std::make_unique<TMpegStream>();
        auto fast = std::make_unique<TMpegStream>();
        plain->Open(&outPlain);
        fast->Open(&outFast);
        plain->DcPredY = plain->DcPredCb = plain->DcPredCr = 128;
        fast->DcPredY = fast->DcPredCb = fast->DcPredCr = 128;
        std::int32_t kind = 0;
        for (const auto& p : planes) {
            std::int32_t samples[64];
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) samples[8 * r + c] = p[static_cast<std::size_t>(r * 24 + c)];
            WriteBlock(plain.get(), samples, q, kind);
            alignas(32) std::int16_t la[64], lb[64];
            std::uint64_t nz[2];
            Fast::DctQuant2(KernelsFor(Fast::BestIsa()), p.data(), p.data(), 24, q, la, lb, nz);
            Fast::WriteLevels(fast.get(), la, nz[0], kind);
            ASSERT_EQ(fast->DcPredY, plain->DcPredY);
            ASSERT_EQ(fast->DcPredCb, plain->DcPredCb);
            ASSERT_EQ(fast->DcPredCr, plain->DcPredCr);
            kind = (kind + 1) % 3;
        }
        plain->FlushBuffer();
        fast->FlushBuffer();
        ASSERT_GT(outPlain.Bytes().size(), 100u);
        EXPECT_EQ(outFast.Writes, outPlain.Writes) << "scale " << q;
    }
}

// Flat blocks of every value and kind, written without a transform, against
// WriteBlock, with the predictors carried from block to block.
TEST(Kernels, FlatBlocksMatchWriteBlock) {
    TRecordingStream outPlain, outFast;
    auto plain = std::make_unique<TMpegStream>();
    auto fast = std::make_unique<TMpegStream>();
    plain->Open(&outPlain);
    fast->Open(&outFast);
    plain->DcPredY = plain->DcPredCb = plain->DcPredCr = 128;
    fast->DcPredY = fast->DcPredCb = fast->DcPredCr = 128;
    std::uint8_t plane[8 * 13];
    for (std::int32_t i = 0; i < 3 * 256; ++i) {
        // Values in an order that makes large and small DC differences.
        const auto v = static_cast<std::uint8_t>((i * 97) & 255);
        const std::int32_t kind = i % 3;
        std::memset(plane, v, sizeof plane);
        ASSERT_TRUE(Fast::IsFlat(plane, 13));
        std::int32_t samples[64];
        for (std::int32_t& x : samples) x = v;
        WriteBlock(plain.get(), samples, 1 + i % 31, kind);
        Fast::WriteFlat(fast.get(), v, kind);
        ASSERT_EQ(fast->DcPredY, plain->DcPredY);
        ASSERT_EQ(fast->DcPredCb, plain->DcPredCb);
        ASSERT_EQ(fast->DcPredCr, plain->DcPredCr);
        plane[8 * 13 - 6] = static_cast<std::uint8_t>(v + 1);  // last sample of the block
        EXPECT_FALSE(Fast::IsFlat(plane, 13));
    }
    plain->FlushBuffer();
    fast->FlushBuffer();
    EXPECT_EQ(outFast.Writes, outPlain.Writes);
}

// Random runs of bit writes through the fast and the bit-by-bit form: after
// every call both hold the same buffer and state, and the output sees the
// same writes, also when some of them fail. Among them, runs of a bit string
// at every alignment of string and stream, short and long.
TEST(Kernels, BitWriterMatchesBitByBitWriting) {
    std::vector<std::uint8_t> string(4000 + TBitBuffer::Slack);
    TRandom bits(99);
    for (std::uint8_t& b : string) b = static_cast<std::uint8_t>(bits.Next());
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        TRandom rnd(seed);
        TRecordingStream outFast, outSlow;
        if (seed % 2 == 0) outFast.FailOn = outSlow.FailOn = {2, 3, 5};
        auto fast = std::make_unique<TMpegStream>();
        auto slow = std::make_unique<TMpegStream>();
        fast->Open(&outFast);
        slow->Open(&outSlow);
        for (int op = 0; op < 60000; ++op) {
            const std::uint32_t kind = rnd.Below(20);
            const std::int32_t value = static_cast<std::int32_t>(rnd.Next() ^ (rnd.Next() << 16));
            const std::int32_t count = static_cast<std::int32_t>(rnd.Below(34)) - 1;  // -1 to 32
            const std::uint64_t runLength = rnd.Below(10) == 0 ? rnd.Below(3000) : rnd.Below(150);
            const std::uint64_t runFrom = rnd.Below(static_cast<std::uint32_t>(4000 * 8 - runLength));
            bool fastThrew = false, slowThrew = false;
            try {
                if (kind == 0) fast->ByteAlign();
                else if (kind == 1) fast->PutBit(value & 1);
                else if (kind == 2) fast->PutBitString(string.data(), runFrom, runLength);
                else fast->PutBits(value, count);
            } catch (const EWriteError&) {
                fastThrew = true;
            }
            try {
                if (kind == 0) slow->ByteAlign();
                else if (kind == 1) slow->PutBit(value & 1);
                else if (kind == 2)
                    for (std::uint64_t i = runFrom; i < runFrom + runLength; ++i)
                        slow->PutBit((string[i / 8] >> (7 - i % 8)) & 1);
                else slow->PutBitsSlow(value, count);
            } catch (const EWriteError&) {
                slowThrew = true;
            }
            ASSERT_EQ(fastThrew, slowThrew) << op;
            ASSERT_EQ(fast->BytePos, slow->BytePos) << op;
            ASSERT_EQ(fast->BitMask, slow->BitMask) << op;
            ASSERT_EQ(std::memcmp(fast->Buffer, slow->Buffer, sizeof fast->Buffer), 0) << op;
        }
        fast->FlushBuffer();
        slow->FlushBuffer();
        EXPECT_GE(outSlow.Writes.size(), 10u);
        EXPECT_EQ(outFast.Attempts, outSlow.Attempts);
        EXPECT_EQ(outFast.Writes, outSlow.Writes);
    }
}

// Whole pictures: the fast conversion leaves the same planes (padding
// included) and the fast picture coder writes the same bits as the plain
// forms, on every instruction set.
TEST(Kernels, PicturesMatchThePlainConversionAndCoding) {
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {8, 8}, {17, 16}, {33, 33}, {48, 31}, {65, 49}, {100, 3}, {31, 66}};
    for (Fast::TIsa isa : Isas()) {
        SCOPED_TRACE(Fast::IsaName(isa));
        for (const auto& s : sizes)
            for (TPixelFormat f : {TPixelFormat::pf24bit, TPixelFormat::pf32bit})
                for (TContent c : {TContent::Random, TContent::Text, TContent::Gradient}) {
                    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " " << ContentName(c));
                    const TBitmap bmp = MakeContent(s[0], s[1], f, c, static_cast<std::uint64_t>(s[0] * 31 + s[1]));
                    TMpegImage plain, fast;
                    fast.SetIsa(isa);
                    plain.SetSize(s[0], s[1]);
                    fast.SetSize(s[0], s[1]);
                    plain.LoadBitmapPlain(&bmp, f);
                    fast.LoadBitmap(&bmp, f);
                    for (auto [p, q] : {std::pair{&plain.PlaneY, &fast.PlaneY}, std::pair{&plain.PlaneCb, &fast.PlaneCb},
                                        std::pair{&plain.PlaneCr, &fast.PlaneCr}}) {
                        const std::size_t n = static_cast<std::size_t>(p->Stride) * p->PaddedHeight;
                        ASSERT_EQ(std::memcmp(p->Data, q->Data, n), 0);
                    }
                    for (std::int32_t scale = 1; scale <= 31; ++scale) {
                        TRecordingStream outPlain, outFast;
                        auto sp = std::make_unique<TMpegStream>();
                        auto sf = std::make_unique<TMpegStream>();
                        sp->Open(&outPlain);
                        sf->Open(&outFast);
                        plain.EncodeIntraPicturePlain(scale, sp.get());
                        fast.EncodeIntraPicture(scale, sf.get());
                        sp->FlushBuffer();
                        sf->FlushBuffer();
                        ASSERT_EQ(outFast.Writes, outPlain.Writes) << "scale " << scale;
                        // Conversion and coding in one pass: same bits, same planes.
                        TRecordingStream outFused;
                        auto su = std::make_unique<TMpegStream>();
                        su->Open(&outFused);
                        TMpegImage fused;
                        fused.SetIsa(isa);
                        fused.SetSize(s[0], s[1]);
                        fused.EncodeBitmap(&bmp, f, scale, su.get());
                        su->FlushBuffer();
                        ASSERT_EQ(outFused.Writes, outPlain.Writes) << "scale " << scale;
                        for (auto [p, q] : {std::pair{&plain.PlaneY, &fused.PlaneY}, std::pair{&plain.PlaneCb, &fused.PlaneCb},
                                            std::pair{&plain.PlaneCr, &fused.PlaneCr}}) {
                            const std::size_t n = static_cast<std::size_t>(p->Stride) * p->PaddedHeight;
                            ASSERT_EQ(std::memcmp(p->Data, q->Data, n), 0) << "scale " << scale;
                        }
                    }
                }
    }
}

// Rows that repeat the row above but not the one two above, or only in
// parts: the conversion may reuse samples only where both rows match.
TEST(Kernels, RepeatedRowsConvertAsThePlainForm) {
    for (TPixelFormat f : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        TBitmap bmp(130, 40, f);
        TRandom rnd(5);
        std::vector<std::uint32_t> a(130), b(130);
        for (int x = 0; x < 130; ++x) {
            a[static_cast<std::size_t>(x)] = rnd.Next() & 0xFFFFFF;
            b[static_cast<std::size_t>(x)] = x < 64 ? a[static_cast<std::size_t>(x)] : rnd.Next() & 0xFFFFFF;
        }
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 130; ++x) bmp.SetPixel(x, y, (y % 3 == 0 ? a : b)[static_cast<std::size_t>(x)]);
        TMpegImage plain;
        plain.LoadBitmapPlain(&bmp, f);
        for (Fast::TIsa isa : Isas()) {
            TMpegImage fast;
            fast.SetIsa(isa);
            fast.LoadBitmap(&bmp, f);
            for (auto [p, q] : {std::pair{&plain.PlaneY, &fast.PlaneY}, std::pair{&plain.PlaneCb, &fast.PlaneCb},
                                std::pair{&plain.PlaneCr, &fast.PlaneCr}})
                ASSERT_EQ(std::memcmp(p->Data, q->Data, static_cast<std::size_t>(p->Stride) * p->PaddedHeight), 0)
                    << Fast::IsaName(isa);
        }
    }
}

// A large picture of real-looking content at the recorder's scales.
TEST(Kernels, LargePictureMatchesThePlainForm) {
    const TBitmap bmp = MakeContent(1366, 768, TPixelFormat::pf32bit, TContent::Text, 11);
    TMpegImage plain;
    plain.LoadBitmapPlain(&bmp, TPixelFormat::pf32bit);
    for (Fast::TIsa isa : Isas()) {
        TMpegImage fast;
        fast.SetIsa(isa);
        fast.LoadBitmap(&bmp, TPixelFormat::pf32bit);
        ASSERT_EQ(std::memcmp(plain.PlaneY.Data, fast.PlaneY.Data, 1376u * 768u), 0);
        for (std::int32_t scale : {3, 30}) {
            TRecordingStream outPlain, outFast;
            auto sp = std::make_unique<TMpegStream>();
            auto sf = std::make_unique<TMpegStream>();
            sp->Open(&outPlain);
            sf->Open(&outFast);
            plain.EncodeIntraPicturePlain(scale, sp.get());
            fast.EncodeIntraPicture(scale, sf.get());
            sp->FlushBuffer();
            sf->FlushBuffer();
            ASSERT_EQ(outFast.Writes, outPlain.Writes) << Fast::IsaName(isa) << " scale " << scale;
        }
    }
}

}  // namespace
