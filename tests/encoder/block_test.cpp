/*
 * Checks intra block coding stage by stage and then as a whole: transform, quantizer, run and
 * level scan, code lookup, and the bits WriteBlock leaves in the stream. Blocks are 64 integers in
 * row order, overwritten in place from samples to coefficients to levels; ZigZag gives the order
 * in which the levels are coded. The DC level is coded as a difference from a predictor held in
 * the stream for its kind of block, so tests set the predictors before they write. One ramp block
 * is followed through the stages with its numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "fixtures.h"

namespace {

// Writes the low length bits of code, highest first, and keeps leading zeros: code 5 with length 4
// gives 0101. A length of 0 gives an empty string.
std::string CodeBits(std::int32_t code, std::int32_t length) {
    std::string s;
    for (int b = length - 1; b >= 0; --b) s += (code >> b) & 1 ? '1' : '0';
    return s;
}

// The worked example: sample (x, y) = 100 + 2x + y.
void Ramp(std::int32_t block[64]) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) block[8 * y + x] = 100 + 2 * x + y;
}

class BlockTest : public ::testing::Test {
protected:
    // Some tests call this again inside a loop to get a new stream, so that bits of an earlier
    // case are not still pending. The predictors are set here because Open does not reset them.
    void SetUp() override {
        S = std::make_unique<TMpegStream>();
        S->Open(&Out);
        S->DcPredY = S->DcPredCb = S->DcPredCr = 128;
    }
    // Declared before S, so it outlives the stream that holds its address.
    TRecordingStream Out;
    std::unique_ptr<TMpegStream> S;
};

TEST(ForwardDct, WorkedExample) {
    std::int32_t block[64];
    Ramp(block);
    ForwardDct(block);
    // The ramp is a sum of an x part and a y part, so only the first row and first column can be
    // non-zero. The x slope is twice the y slope, hence -33 at index 1 against -17 at index 8. The
    // mean is 110.5, so the exact DC would be 884; the integer transform gives 882.
    std::int32_t want[64] = {};
    want[0] = 882;
    want[1] = -33;
    want[3] = -2;
    want[8] = -17;
    want[24] = -2;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], want[i]) << "index " << i;
}

TEST(ForwardDct, FlatBlocksHaveOnlyADcTerm) {
    for (int v = 0; v <= 255; ++v) {
        std::int32_t block[64];
        for (auto& s : block) s = v;
        ForwardDct(block);
        for (int i = 1; i < 64; ++i) ASSERT_EQ(block[i], 0) << "value " << v << " index " << i;
        // The exact value would be 8 * 255 = 2040; truncation loses 1.
        if (v == 255) {
            EXPECT_EQ(block[0], 2039);
        }
        if (v == 0) {
            EXPECT_EQ(block[0], 0);
        }
        std::int32_t levels[64];
        std::memcpy(levels, block, sizeof levels);
        // The DC step is 8 at any scale, so even 31 gives the sample value back: (2039 + 4) / 8 is
        // 255.
        QuantizeIntra(31, levels);
        EXPECT_EQ(levels[0], v);
    }
}

// The integer transform stays within 7 of the exact orthonormal DCT, whose
// DC term is 8 times the mean.
TEST(ForwardDct, CloseToTheExactTransform) {
    // A fixed seed makes the same 2000 blocks on every run, so a failing block number can be
    // reproduced.
    std::mt19937 rng(7);
    const double pi = std::acos(-1.0);
    int worst = 0;
    for (int n = 0; n < 2000; ++n) {
        std::int32_t block[64];
        // Three kinds in turn: random samples, a checkerboard of 0 and 255, and random samples at
        // the two extremes. The last two push the transform towards its largest values.
        const int mode = n % 3;
        for (int i = 0; i < 64; ++i) {
            const int x = i % 8, y = i / 8;
            block[i] = mode == 0 ? static_cast<int>(rng() % 256)
                       : mode == 1 ? ((x + y) % 2 ? 255 : 0)
                                   : static_cast<int>((rng() % 2) * 255);
        }
        double exact[64];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += block[8 * y + x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
                // With these factors a flat block of value s has the DC term 64 * s / 2 / 4 = 8 *
                // s, the same scale as ForwardDct.
                const double cu = u ? 1 : 1 / std::sqrt(2.0), cv = v ? 1 : 1 / std::sqrt(2.0);
                exact[8 * v + u] = sum * cu * cv / 4;
            }
        ForwardDct(block);
        for (int i = 0; i < 64; ++i) {
            const double d = std::fabs(block[i] - exact[i]);
            ASSERT_LT(d, 7.0) << "block " << n << " index " << i;
            worst = std::max(worst, static_cast<int>(d));
        }
    }
    EXPECT_GE(worst, 1);  // the transform truncates: it is not exact
}

TEST(DctTables, ConstantsAreRoundedSinesAndCosines) {
    const double pi = std::acos(-1.0);
    // The angle 6 is left out because its sine is the cosine of 2 and its cosine the sine of 2,
    // both already in the table.
    const int sines[6] = {1, 2, 3, 4, 5, 7}, cosines[6] = {1, 2, 3, 4, 5, 7};
    for (int i = 0; i < 6; ++i) {
        // Fixed point with 4096 as 1.0: the sine of 4 * pi / 16 is stored as 2896.
        EXPECT_EQ(DctConst[i], std::lround(4096 * std::sin(sines[i] * pi / 16))) << "S" << sines[i];
        EXPECT_EQ(DctConst[6 + i], std::lround(4096 * std::cos(cosines[i] * pi / 16))) << "C" << cosines[i];
    }
}

TEST(DctTables, ZigZagWalksTheAntiDiagonals) {
    // Built independently: diagonal d = x + y, odd diagonals run down-left.
    std::int32_t want[64];
    int k = 0;
    for (int d = 0; d < 15; ++d)
        for (int i = 0; i <= d; ++i) {
            // Odd diagonals start at the top with y = 0, even ones at the bottom with y = d. The
            // walk begins 0, 1, 8, 16, 9, 2; points outside the 8x8 square are dropped by the test
            // below.
            const int y = d % 2 ? i : d - i, x = d - y;
            if (x < 8 && y < 8) want[k++] = 8 * y + x;
        }
    ASSERT_EQ(k, 64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(ZigZag[i], want[i]) << i;
}

TEST(DctTables, IntraMatrixAndDcSizes) {
    EXPECT_EQ(IntraMatrix[0], 8);
    EXPECT_EQ(IntraMatrix[1], 16);
    EXPECT_EQ(IntraMatrix[3], 22);
    EXPECT_EQ(IntraMatrix[8], 16);
    EXPECT_EQ(IntraMatrix[24], 22);
    EXPECT_EQ(IntraMatrix[63], 83);
    for (int m = 0; m < 256; ++m) {
        // Counts the bits of the magnitude: 0 needs none, 5 needs 3, 255 needs 8.
        int bits = 0;
        while ((m >> bits) != 0) ++bits;
        EXPECT_EQ(DcSizeOf[m], bits) << m;
    }
}

TEST(AcTableTest, HoldsThe79ShortCodesPrefixFree) {
    // Entry 0 is the end of block; its run of 255 is the same marker that RunLevelScan puts after
    // the last pair.
    EXPECT_EQ(AcTable[0].Run, 255);
    EXPECT_EQ(AcTable[0].Level, 0);
    EXPECT_EQ(CodeBits(AcTable[0].Code, AcTable[0].Length), "10");
    std::vector<std::string> codes = {"10", "000001"};  // end of block, escape
    for (int i = 1; i < 80; ++i) {
        EXPECT_GE(AcTable[i].Length, 2);
        EXPECT_LE(AcTable[i].Length, 14);
        EXPECT_GE(AcTable[i].Length, AcTable[i - 1].Length) << "ordered by length at " << i;
        for (int j = 1; j < i; ++j)
            EXPECT_FALSE(AcTable[i].Run == AcTable[j].Run && AcTable[i].Level == AcTable[j].Level) << i << " " << j;
        const std::string c = CodeBits(AcTable[i].Code, AcTable[i].Length);
        // Table codes come without their sign bit, so both completions are added: 11 stands for
        // 110 and 111. Only then is the whole set of 160 strings what a decoder can meet.
        codes.push_back(c + "0");
        codes.push_back(c + "1");
    }
    for (std::size_t i = 0; i < codes.size(); ++i)
        for (std::size_t j = 0; j < codes.size(); ++j)
            if (i != j) {
                // Holds when codes[j] does not start with codes[i]. Equal codes would fail here
                // too.
                ASSERT_NE(codes[j].rfind(codes[i], 0), 0u) << codes[i] << " prefixes " << codes[j];
            }
}

struct TCodeCase {
    int Run, Level;
    const char* Bits;
};

TEST(LookupAcCodeTest, TableCodesAndEscapes) {
    // The last bit of a table code is the sign, 1 for negative. An escaped level within 127 either
    // way takes 8 bits in two's complement. Beyond that it takes 16: a first byte of 00000000 for
    // positive or 10000000 for negative, then the low 8 bits of the level, so -130 ends in 256 -
    // 130 = 126. That is why -128 needs the long form.
    const TCodeCase cases[] = {
        {0, 1, "11 0"},
        {0, -1, "11 1"},
        {0, -6, "00100001 1"},
        {0, -3, "00101 1"},
        {1, 7, "0000000010101 0"},
        {0, 31, "00000000010000 0"},
        {255, 0, "10"},
        // escapes: 000001, run in 6 bits, level in 8 or 16 bits
        {0, 40, "000001 000000 00101000"},
        {3, -130, "000001 000011 10000000 01111110"},
        {1, 8, "000001 000001 00001000"},
        {1, 18, "000001 000001 00010010"},
        {6, 3, "000001 000110 00000011"},
        {16, -2, "000001 010000 11111110"},
        {31, 1, "000001 011111 00000001"},
        {62, 1, "000001 111110 00000001"},
        {0, 32, "000001 000000 00100000"},
        {0, 127, "000001 000000 01111111"},
        {0, -127, "000001 000000 10000001"},
        {0, 128, "000001 000000 00000000 10000000"},
        {5, 255, "000001 000101 00000000 11111111"},
        {0, -128, "000001 000000 10000000 10000000"},
        {2, -255, "000001 000010 10000000 00000001"},
    };
    for (const TCodeCase& c : cases) {
        std::int32_t length = 0, code = 0;
        LookupAcCode(c.Run, c.Level, length, code);
        EXPECT_EQ(CodeBits(code, length), B(c.Bits)) << "run " << c.Run << " level " << c.Level;
    }
}

TEST(LookupAcCodeTest, PairsWithLongCodesAreEscaped) {
    struct {
        int Run, FirstLevel, LastLevel;
    } longPairs[] = {{0, 32, 40}, {1, 8, 18}, {6, 3, 3}, {11, 2, 2}, {12, 2, 2}, {13, 2, 2}, {14, 2, 2},
                     {15, 2, 2},  {16, 2, 2}, {27, 1, 1}, {28, 1, 1}, {29, 1, 1}, {30, 1, 1}, {31, 1, 1}};
    int count = 0;
    for (const auto& p : longPairs)
        for (int level = p.FirstLevel; level <= p.LastLevel; ++level, ++count) {
            std::int32_t length = 0, code = 0;
            LookupAcCode(p.Run, level, length, code);
            // These levels fit the short escape: 6 bits of escape, 6 of run and 8 of level.
            // Shifting out the lower 14 leaves the escape code, 000001.
            EXPECT_EQ(length, 20) << p.Run << "/" << level;
            EXPECT_EQ(code >> 14, 1) << p.Run << "/" << level;
        }
    EXPECT_EQ(count, 32);
}

TEST(EncodeEscapeLevelTest, RejectsZeroAndTooLarge) {
    // A level of 0 is expressed by the runs and never coded itself; 255 is the largest magnitude
    // the long form takes.
    for (int level : {0, 256, -256, 1000}) {
        std::int32_t length = -1, code = -1;
        try {
            EncodeEscapeLevel(level, length, code);
            ADD_FAILURE() << level;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Escape level");
        }
    }
}

TEST(DcCodeTest, SizeCodesAndDifferentials) {
    // A size code comes first, then that many bits of the difference. A negative one is sent as d
    // + 2^size - 1: -5 has size 3 and sends 2 as 010, -18 has size 5 and sends 13 as 01101. A
    // difference of 0 is the size code alone.
    struct {
        int Difference;
        bool Chroma;
        const char* Bits;
    } cases[] = {
        {0, false, "100"},           {0, true, "00"},
        {-5, false, "101 010"},      {-5, true, "110 010"},
        {5, false, "101 101"},       {1, false, "00 1"},
        {-1, true, "01 0"},          {-18, false, "1110 01101"},
        {-28, false, "1110 00011"},  {2, true, "10 10"},
        {-255, false, "1111110 00000000"}, {255, true, "11111110 11111111"},
        {128, false, "1111110 10000000"},  {-128, true, "11111110 01111111"},
    };
    for (const auto& c : cases) {
        std::int32_t length = 0, code = 0;
        (c.Chroma ? ChromaDcCode : LumaDcCode)(c.Difference, length, code);
        EXPECT_EQ(CodeBits(code, length), B(c.Bits)) << c.Difference << (c.Chroma ? " chroma" : " luma");
    }
    // A magnitude of 256 would need size 9, past the largest size of 8.
    for (int d : {256, -256}) {
        std::int32_t length = 0, code = 0;
        for (auto f : {LumaDcCode, ChromaDcCode}) {
            try {
                f(d, length, code);
                ADD_FAILURE() << d;
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message, "Invalid DC difference");
            }
        }
    }
}

TEST(QuantizeIntraTest, NearestWithHalvesAwayFromZero) {
    // For AC the divisor D is the scale times the matrix entry, and the magnitude becomes (8 * |c|
    // + D / 2) / D with the sign put back. At scale 7, index 1, D is 112: 35 gives 336 / 112 = 3,
    // while 34 gives 328 / 112 = 2. The result is limited to 255, which catches 511 at scale 1,
    // where the division gives 256.
    struct {
        int Quantizer, Index, Coefficient, Level;
    } cases[] = {
        {7, 1, 35, 3},   {7, 1, -35, -3}, {7, 1, 34, 2},  {7, 1, 7, 1},     {7, 1, 6, 0},  {7, 1, -6, 0},
        {7, 1, -7, -1},  {1, 0, 1020, 128}, {31, 0, 1019, 127}, {3, 0, 882, 110}, {3, 1, -33, -6},
        {3, 8, -17, -3}, {3, 3, -2, 0},   {1, 1, 510, 255}, {1, 1, 511, 255}, {1, 1, 600, 255},
        {1, 1, -600, -255}, {3, 63, 100, 3},  // D = 249 is odd: (800 + 124) / 249
    };
    for (const auto& c : cases) {
        std::int32_t block[64] = {};
        block[c.Index] = c.Coefficient;
        QuantizeIntra(c.Quantizer, block);
        EXPECT_EQ(block[c.Index], c.Level) << "q " << c.Quantizer << " index " << c.Index << " c " << c.Coefficient;
    }
}

TEST(RunLevelScanTest, PairsInScanOrderThenEndMarker) {
    // The DC at position 0 is not scanned and pairs start at entry 1. The run counts the zeros
    // before a level: positions 2 and 3 give 2, positions 5 to 62 give 58.
    std::int32_t levels[64] = {};
    levels[ZigZag[1]] = 5;
    levels[ZigZag[4]] = -2;
    levels[ZigZag[63]] = 1;
    std::int32_t runs[64], values[64];
    RunLevelScan(levels, runs, values);
    EXPECT_EQ(runs[1], 0);
    EXPECT_EQ(values[1], 5);
    EXPECT_EQ(runs[2], 2);
    EXPECT_EQ(values[2], -2);
    EXPECT_EQ(runs[3], 58);
    EXPECT_EQ(values[3], 1);
    EXPECT_EQ(runs[4], 255);
    EXPECT_EQ(values[4], 0);

    for (int i = 0; i < 64; ++i) levels[i] = i % 2 ? 1 : -1;
    // With 63 non-zero levels the pairs fill entries 1 to 63 and no end marker fits. The -9 shows
    // whether the last entry is really written.
    runs[63] = values[63] = -9;
    RunLevelScan(levels, runs, values);
    for (int j = 1; j <= 63; ++j) {
        ASSERT_EQ(runs[j], 0);
        ASSERT_EQ(values[j], levels[ZigZag[j]]);
    }
}

TEST_F(BlockTest, WorkedExampleBits) {
    std::int32_t block[64];
    Ramp(block);
    // Non-zero on purpose: writing an intra block must set both motion predictors back to 0.
    S->MvPredH = 4;
    S->MvPredV = 4;
    WriteBlock(S.get(), block, 3, 0);
    // In order: DC 110 - 128 = -18, level -6, level -3, end of block. The coefficients of -2
    // quantize to 0 and leave no code.
    EXPECT_EQ(PendingBits(*S), B("111001101 001000011 001011 10"));
    EXPECT_EQ(S->DcPredY, 110);
    EXPECT_EQ(S->DcPredCb, 128);
    EXPECT_EQ(S->DcPredCr, 128);
    EXPECT_EQ(S->MvPredH, 0);
    EXPECT_EQ(S->MvPredV, 0);
}

TEST_F(BlockTest, CodeIntraBlockLeavesLevelsAndCodeList) {
    std::int32_t block[64], codes[64], lengths[64];
    Ramp(block);
    // Returns the new DC level, which is the next predictor. The block now holds levels in row
    // order, while codes and lengths hold the DC first and then the AC codes in scan order, closed
    // by code 2 of length 2.
    EXPECT_EQ(CodeIntraBlock(3, 128, block, codes, lengths, false), 110);
    EXPECT_EQ(block[0], 110);
    EXPECT_EQ(block[1], -6);
    EXPECT_EQ(block[8], -3);
    EXPECT_EQ(block[3], 0);
    EXPECT_EQ(CodeBits(codes[0], lengths[0]), "111001101");
    EXPECT_EQ(CodeBits(codes[1], lengths[1]), "001000011");
    EXPECT_EQ(CodeBits(codes[2], lengths[2]), "001011");
    EXPECT_EQ(codes[3], 2);
    EXPECT_EQ(lengths[3], 2);
}

TEST_F(BlockTest, FlatBlocksAndPredictors) {
    // The predictors that must not be used get other values, such as 7: reading the wrong one
    // would give a difference of 93 instead of 0 and change the bits.
    struct {
        int Kind, Value, PredY, PredCb, PredCr;
        const char* Bits;
    } cases[] = {
        {0, 100, 128, 128, 128, "1110 00011 10"},  // difference -28
        {0, 100, 100, 128, 128, "100 10"},
        {1, 100, 128, 100, 7, "00 10"},            // Cb reads DcPredCb only
        {2, 100, 128, 7, 100, "00 10"},            // Cr reads DcPredCr only
        {1, 255, 0, 0, 0, "11111110 11111111 10"},
        {0, 0, 255, 255, 255, "1111110 00000000 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bits);
        SetUp();
        S->DcPredY = c.PredY;
        S->DcPredCb = c.PredCb;
        S->DcPredCr = c.PredCr;
        std::int32_t block[64];
        for (auto& s : block) s = c.Value;
        WriteBlock(S.get(), block, 15, c.Kind);
        EXPECT_EQ(PendingBits(*S), B(c.Bits));
        // Only the predictor of the kind just written moves to the new DC level; the other two
        // stay.
        EXPECT_EQ(S->DcPredY, c.Kind == 0 ? c.Value : c.PredY);
        EXPECT_EQ(S->DcPredCb, c.Kind == 1 ? c.Value : c.PredCb);
        EXPECT_EQ(S->DcPredCr, c.Kind == 2 ? c.Value : c.PredCr);
    }
}

TEST_F(BlockTest, WrongKindWritesNothing) {
    // The nearest values on either side of the valid kinds 0 to 2.
    for (int kind : {3, -1}) {
        SetUp();
        S->DcPredY = 1;
        S->DcPredCb = 2;
        S->DcPredCr = 3;
        S->MvPredH = 5;
        S->MvPredV = 6;
        std::int32_t block[64] = {};
        try {
            WriteBlock(S.get(), block, 15, kind);
            ADD_FAILURE() << kind;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Wrong block kind");
        }
        EXPECT_EQ(PendingBitCount(*S), 0u);
        EXPECT_EQ(S->DcPredY, 1);
        EXPECT_EQ(S->DcPredCb, 2);
        EXPECT_EQ(S->DcPredCr, 3);
        // The motion predictors are cleared even when the call throws, while the DC predictors and
        // the pending bits stay untouched.
        EXPECT_EQ(S->MvPredH, 0);
        EXPECT_EQ(S->MvPredV, 0);
    }
}

// A noise block whose 63 AC levels are all non-zero at scale 1.
bool FindFullBlock(std::int32_t samples[64]) {
    std::mt19937 rng(1);
    for (int attempt = 0; attempt < 100000; ++attempt) {
        for (int i = 0; i < 64; ++i) samples[i] = static_cast<int>(rng() % 256);
        std::int32_t levels[64];
        std::memcpy(levels, samples, sizeof levels);
        // Works on a copy, so samples still holds the raw block when a match is found. Scale 1 has
        // the smallest divisors and so leaves the fewest zeros.
        ForwardDct(levels);
        QuantizeIntra(1, levels);
        int nonZero = 0;
        for (int i = 1; i < 64; ++i) nonZero += levels[i] != 0;
        if (nonZero == 63) return true;
    }
    return false;
}

TEST_F(BlockTest, SixtyThreeAcLevelsHaveNoEndEntryButStillEndWith10) {
    std::int32_t samples[64];
    ASSERT_TRUE(FindFullBlock(samples));
    std::int32_t block[64], codes[64], lengths[64];
    std::memcpy(block, samples, sizeof block);
    CodeIntraBlock(1, 128, block, codes, lengths, false);
    std::string expected = CodeBits(codes[0], lengths[0]);
    for (int j = 1; j <= 63; ++j) {
        // With no zero levels the list has no room for an end entry. A real code has at least 3
        // bits, 2 from the table and a sign.
        ASSERT_FALSE(codes[j] == 2 && lengths[j] == 2) << j;
        ASSERT_GE(lengths[j], 3);
        std::int32_t length = 0, code = 0;
        LookupAcCode(0, block[ZigZag[j]], length, code);  // every run is 0
        ASSERT_EQ(codes[j], code);
        ASSERT_EQ(lengths[j], length);
        expected += CodeBits(code, length);
    }
    // WriteBlock starts from the untouched samples and must add the closing 10 itself, since the
    // list has none.
    WriteBlock(S.get(), samples, 1, 0);
    EXPECT_EQ(PendingBits(*S), expected + "10");
}

TEST_F(BlockTest, StrongEdgesClampAtScaleOne) {
    std::int32_t samples[64];
    for (int i = 0; i < 64; ++i) samples[i] = (i % 8) < 4 ? 255 : 0;
    std::int32_t coefficients[64];
    std::memcpy(coefficients, samples, sizeof coefficients);
    ForwardDct(coefficients);
    // At index 1 and scale 1 the divisor is 16, so 512 would give (4096 + 8) / 16 = 256, a level
    // that EncodeEscapeLevel rejects.
    ASSERT_GT(coefficients[1], 511);  // unclamped it would be above 255
    std::int32_t block[64], codes[64], lengths[64];
    std::memcpy(block, samples, sizeof block);
    CodeIntraBlock(1, 128, block, codes, lengths, false);
    EXPECT_EQ(block[1], 255);
    for (int i = 0; i < 64; ++i) {
        EXPECT_LE(block[i], 255);
        EXPECT_GE(block[i], -255);
    }
    std::memcpy(block, samples, sizeof block);
    // Inverting the samples flips the sign of the AC terms, which tests the lower limit.
    for (auto& s : block) s = 255 - s;
    CodeIntraBlock(1, 128, block, codes, lengths, false);
    EXPECT_EQ(block[1], -255);
}

}  // namespace
