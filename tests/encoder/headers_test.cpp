/*
 * Checks, bit by bit, what TMpegStream writes for sequence, group, picture and slice headers,
 * skipped pictures and motion vectors. A test sets the stream's public state, calls a writer,
 * counts the bits still pending, then flushes into a recording stream and compares the bytes with
 * hex text or reads the fields back. Headers change the temporal reference and the predictors, so
 * the table-driven tests call SetUp again for each row to start from a new stream. The last test
 * leaves the stream out and checks the motion code tables themselves.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fixtures.h"

namespace {

// gtest runs SetUp once before each test body; a loop that calls it again drops the bytes, the
// pending bits and the stream state of the row before.
class HeadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // FailOn is left as it is: no test here makes a write fail.
        Out.Writes.clear();
        Out.Attempts = 0;
        S = std::make_unique<TMpegStream>();
        S->Open(&Out);
    }
    // A full byte first, so that a header is seen after bits of the stream.
    void Lead() { S->PutBits(0xFF, 8); }
    // Gives everything recorded since the last SetUp, not just this flush. Flushing fills an
    // unfinished byte with zero bits, so bit counts have to be taken before this call.
    std::vector<std::uint8_t> Flushed() {
        S->FlushBuffer();
        return Out.Bytes();
    }
    // Declared before S so that it is destroyed after it: the stream is opened on this object's
    // address.
    TRecordingStream Out;
    std::unique_ptr<TMpegStream> S;
};

TEST_F(HeadersTest, SequenceHeaderBytes) {
    // Width and height take 12 bits each and the rate 4. 1024 and 768 are 0x400 and 0x300, giving
    // 40 03 00; in the last row 4101, 4099 and 21 keep 5, 3 and 5, giving 00 50 03 15.
    struct {
        int Width, Height, Rate;
        const char* Bytes;
    } cases[] = {
        {1024, 768, 2, "00 00 01 B3 40 03 00 12 FF FF E1 00"},
        {1, 1, 2, "00 00 01 B3 00 10 01 12 FF FF E1 00"},
        {4095, 4095, 8, "00 00 01 B3 FF FF FF 18 FF FF E1 00"},
        {4096 + 5, 4096 + 3, 16 + 5, "00 00 01 B3 00 50 03 15 FF FF E1 00"},  // fields keep low bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bytes);
        SetUp();
        S->WriteSequenceHeader(c.Width, c.Height, c.Rate);
        EXPECT_EQ(PendingBitCount(*S), 96u);
        EXPECT_EQ(Flushed(), Hex(c.Bytes));
    }
}

TEST_F(HeadersTest, GopHeaderExamples) {
    Lead();
    // Any value but 0 will do here: a group header has to restart the temporal reference, and a
    // stream that is new already has 0.
    S->TemporalRef = 9;
    S->WriteGopHeader(0, 1);
    EXPECT_EQ(S->TemporalRef, 0);
    // 28 pictures at 24 a second are 1 second and 4 pictures, which turns the third byte after the
    // start code from 00 into 22. The first header ends after 59 bits, so this one also pads 5
    // bits before its start code.
    S->WriteGopHeader(28, 24);
    EXPECT_EQ(Flushed(), Hex("FF  00 00 01 B8 00 08 00 40  00 00 01 B8 00 08 22 40"));
}

TEST_F(HeadersTest, GopTimeCodes) {
    // Pictures in 24 hours at 24 a second. Hours do not wrap at a day: 24 is written as 24, and
    // only the width of the field cuts them, so 33 hours come out as 1.
    const int day = 24 * 3600 * 24;
    struct {
        int Count, Fps;
        unsigned Hours, Minutes, Seconds, Pictures;
    } cases[] = {
        {0, 24, 0, 0, 0, 0},       {0, 60, 0, 0, 0, 0},         {1439, 24, 0, 0, 59, 23},
        {1440, 24, 0, 1, 0, 0},    {35, 24, 0, 0, 1, 11},       {28, 24, 0, 0, 1, 4},
        {day, 24, 24, 0, 0, 0},    {day + 24 * 3599 + 23, 24, 24, 59, 59, 23},
        {32 * 3600 * 24, 24, 0, 0, 0, 0},  // hours keep their low 5 bits
        {33 * 3600 * 25 + 61 * 25 + 3, 25, 1, 1, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.Count << " at " << c.Fps);
        SetUp();
        S->PutBits(5, 3);  // not on a byte boundary: the header aligns itself
        S->WriteGopHeader(c.Count, c.Fps);
        const auto bytes = Flushed();
        // The 3 leading bits padded to one byte, then 59 header bits padded to eight.
        ASSERT_EQ(bytes.size(), 9u);
        // The reader keeps a reference to the vector, so the flushed bytes need a named variable
        // that outlives it; a temporary would be gone by the first Read.
        TBitReader r(bytes, 8);
        EXPECT_EQ(r.Read(32), 0x1B8u);
        EXPECT_EQ(r.Read(1), 0u);
        EXPECT_EQ(r.Read(5), c.Hours);
        EXPECT_EQ(r.Read(6), c.Minutes);
        EXPECT_EQ(r.Read(1), 1u);
        EXPECT_EQ(r.Read(6), c.Seconds);
        EXPECT_EQ(r.Read(6), c.Pictures);
        EXPECT_EQ(r.Read(7), 0b1000000u);  // closed, not broken, stuffing
    }
}

TEST_F(HeadersTest, PictureHeadersAndPredictorReset) {
    // Values that differ from the reset ones, so that the checks below fail if the header leaves a
    // predictor alone.
    S->DcPredY = S->DcPredCb = S->DcPredCr = 7;
    S->MvPredH = 3;
    S->MvPredV = -2;
    Lead();
    S->WritePictureHeader(false);
    EXPECT_EQ(S->DcPredY, 128);
    EXPECT_EQ(S->DcPredCb, 128);
    EXPECT_EQ(S->DcPredCr, 128);
    EXPECT_EQ(S->MvPredH, 0);
    EXPECT_EQ(S->MvPredV, 0);
    EXPECT_EQ(S->TemporalRef, 1);
    // 62 bits of its own; the next start code pads it to a byte.
    EXPECT_EQ(PendingBitCount(*S), 8u + 62);
    S->WritePictureHeader(true);
    EXPECT_EQ(S->TemporalRef, 2);
    EXPECT_EQ(Flushed(), Hex("FF  00 00 01 00 00 0F FF F8  00 00 01 00 00 57 FF FC 80"));
}

// Every start code aligns first, with zero bits, and only when it has to: the
// headers end where their last field does.
TEST_F(HeadersTest, StartCodesAlignFirst) {
    struct {
        const char* Name;
        int LeadBits;  // written before the start code, all ones
        std::function<void(TMpegStream&)> Write;
        std::size_t Bits;  // pending after the write
        const char* Bytes;
    } cases[] = {
        {"start code after Open", 0, [](TMpegStream& s) { s.WriteStartCode(0xB7); }, 32, "00 00 01 B7"},
        {"start code on a byte boundary", 8, [](TMpegStream& s) { s.WriteStartCode(0xB7); }, 40, "FF 00 00 01 B7"},
        {"start code after 1 bit", 1, [](TMpegStream& s) { s.WriteStartCode(0x01); }, 40, "80 00 00 01 01"},
        {"start code after 7 bits", 7, [](TMpegStream& s) { s.WriteStartCode(0x01); }, 40, "FE 00 00 01 01"},
        {"group header after 3 bits", 3, [](TMpegStream& s) { s.WriteGopHeader(0, 24); }, 8 + 59, "E0 00 00 01 B8 00 08 00 40"},
        {"I picture header after 9 bits", 9, [](TMpegStream& s) { s.WritePictureHeader(false); }, 16 + 62,
         "FF 80 00 00 01 00 00 0F FF F8"},
        {"P picture header", 0, [](TMpegStream& s) { s.WritePictureHeader(true); }, 66, "00 00 01 00 00 17 FF FC 80"},
        {"slice header after an I picture header", 0,
         [](TMpegStream& s) {
             s.WritePictureHeader(false);
             s.WriteSliceHeader(15);
         },
         64 + 38, "00 00 01 00 00 0F FF F8 00 00 01 01 78"},
        {"slice header after a P picture header", 0,
         [](TMpegStream& s) {
             s.WritePictureHeader(true);
             s.WriteSliceHeader(1);
         },
         72 + 38, "00 00 01 00 00 17 FF FC 80 00 00 01 01 08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        if (c.LeadBits > 0) S->PutBits((1 << c.LeadBits) - 1, c.LeadBits);
        c.Write(*S);
        EXPECT_EQ(PendingBitCount(*S), c.Bits);
        EXPECT_EQ(Flushed(), Hex(c.Bytes));
    }
}

TEST_F(HeadersTest, TemporalReferenceWritesItsLow10Bits) {
    struct {
        int Ref;
        unsigned Field;
    } cases[] = {{1023, 1023}, {1024, 0}, {1025, 1}, {3000, 3000 % 1024}};
    // Only the written field wraps, the counter does not: 1024 is written as 0 and then becomes
    // 1025.
    for (const auto& c : cases) {
        SetUp();
        S->TemporalRef = c.Ref;
        Lead();
        S->WritePictureHeader(false);
        EXPECT_EQ(S->TemporalRef, c.Ref + 1);
        const auto bytes = Flushed();
        // Skips the lead byte and the 32 bits of the start code.
        TBitReader r(bytes, 40);
        EXPECT_EQ(r.Read(10), c.Field) << c.Ref;
    }
}

TEST_F(HeadersTest, SliceHeader) {
    S->WriteSliceHeader(15);
    EXPECT_EQ(PendingBits(*S), B("00000000 00000000 00000001 00000001 01111 0"));
    SetUp();
    S->WriteSliceHeader(32 + 3);  // 5 bits
    EXPECT_EQ(PendingBits(*S), B("00000000 00000000 00000001 00000001 00011 0"));
}

TEST_F(HeadersTest, SkippedPictureOfOneMacroblock) {
    S->TemporalRef = 1;
    S->DcPredY = 3;
    Lead();
    S->WriteSkippedPictures(1, 1);
    EXPECT_EQ(S->TemporalRef, 2);
    EXPECT_EQ(S->DcPredY, 128);
    // 13 whole bytes are the P header padded to 9 and the slice start code of 4; the 12 bits are 6
    // of slice fields and 6 for the macroblock.
    EXPECT_EQ(PendingBitCount(*S), 8 + 13u * 8 + 12);
    // 00001 0 (scale 1, extra bit), 1 001 1 1 (the macroblock), then padding.
    EXPECT_EQ(Flushed(), Hex("FF  00 00 01 00 00 57 FF FC 80  00 00 01 01  0A 70"));
}

TEST_F(HeadersTest, SkippedPicturesCountAndTemporalReferences) {
    S->TemporalRef = 4;
    // A count of zero or less writes nothing, not even padding, and leaves the temporal reference
    // alone.
    S->WriteSkippedPictures(100, 0);
    S->WriteSkippedPictures(100, -2);
    EXPECT_EQ(PendingBitCount(*S), 0u);
    EXPECT_EQ(S->TemporalRef, 4);
    S->WriteSkippedPictures(1, 3);
    EXPECT_EQ(S->TemporalRef, 7);
    const auto bytes = Flushed();
    const auto codes = StartCodes(bytes);
    ASSERT_EQ(StartCodeText(bytes), "PsPsPs");
    // Picture and slice codes alternate, so picture i is entry 2 * i; its fields start 4 bytes
    // after the offset of its start code.
    for (int i = 0; i < 3; ++i) {
        TBitReader r(bytes, (codes[2 * i].Offset + 4) * 8);
        EXPECT_EQ(r.Read(10), 4u + i);
        EXPECT_EQ(r.Read(3), 2u);  // P
    }
}

// Walks the macroblocks of one skipped picture and gives their addresses.
std::vector<int> CodedAddresses(const std::vector<std::uint8_t>& bytes, int& escapes, std::size_t& endBit) {
    TBitReader r(bytes, 14 * 8);  // after the lead byte and both headers
    EXPECT_EQ(r.Read(5), 1u);
    EXPECT_EQ(r.Read(1), 0u);
    std::vector<int> addresses;
    // Increments count from the address before, so the first macroblock, with increment 1, lands
    // on 0.
    int address = -1;
    escapes = 0;
    while (r.Pos() + 6 <= bytes.size() * 8) {
        int increment = 0;
        // Each escape adds 33 to the increment that follows: one escape and an increment of 1 go
        // from address 0 to 34. The length test comes first because Peek throws past the end of
        // the bytes.
        while (r.Pos() + 11 <= bytes.size() * 8 && r.Peek(11) == 0b00000001000) {
            r.Read(11);
            increment += 33;
            ++escapes;
        }
        // 100111 is increment 1, the type 001 and two zero vector codes. The zero bits that fill
        // the last byte cannot match it, so they end the walk.
        if (r.Peek(6) != 0b100111) break;  // padding
        r.Read(6);
        address += increment + 1;
        addresses.push_back(address);
        endBit = r.Pos();
    }
    return addresses;
}

TEST_F(HeadersTest, SkippedPictureCodedAddresses) {
    // The last macroblock must be coded, and jumps of 34 are taken only while they land before it.
    // N = 36 codes 0, 34 and 35 with one escape; N = 35 would land on its last address, 34, so it
    // codes all 35 without any.
    struct {
        int N;
        int LastSparse;  // coded: 0, 34, ... up to this, then every address up to N - 1
        int Coded, Escapes;
    } cases[] = {
        {1, 0, 1, 0},   {35, 0, 35, 0},   {36, 34, 3, 1},       {69, 34, 36, 1},
        {70, 68, 4, 2}, {100, 68, 34, 2}, {3072, 3060, 102, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "N = " << c.N);
        SetUp();
        Lead();
        S->WriteSkippedPictures(c.N, 1);
        // Taken before the flush, which leaves nothing pending; compared below with the place
        // where the walk stopped.
        const std::size_t bits = PendingBitCount(*S);
        const auto bytes = Flushed();
        int escapes = 0;
        std::size_t end = 0;
        const std::vector<int> got = CodedAddresses(bytes, escapes, end);
        std::vector<int> want;
        for (int a = 0; a <= c.LastSparse; a += 34) want.push_back(a);
        for (int a = c.LastSparse + 1; a < c.N; ++a) want.push_back(a);
        EXPECT_EQ(got, want);
        EXPECT_EQ(static_cast<int>(got.size()), c.Coded);
        EXPECT_EQ(escapes, c.Escapes);
        EXPECT_EQ(end, bits);  // nothing after the last macroblock
        // Lead byte, picture header padded to 72 bits, 38 bits of slice header, then 6 bits a
        // macroblock and 11 an escape.
        EXPECT_EQ(bits, 8 + 72u + 38 + 6u * c.Coded + 11u * c.Escapes);
    }
}

TEST_F(HeadersTest, SkippedPictureOf1024x768Is214Bytes) {
    Lead();
    S->WriteSkippedPictures(3072, 1);
    // 72 + 38 + 6 * 102 + 11 * 90 = 1712 bits, exactly 214 bytes, after the lead byte.
    EXPECT_EQ(Flushed().size(), 1u + 214);
}

// Skipped pictures come from one slice made per size and copied behind each
// header: the stream, its writes and the state after must be those of the
// pictures written one macroblock at a time, whatever lies before them (odd
// bit positions, the buffer's end crossed inside a copy, a size change,
// predictors left over).
TEST_F(HeadersTest, CopiedSkippedPicturesAreThoseWrittenMacroblockByMacroblock) {
    struct {
        int Macroblocks, Count, LeadBits;
    } cases[] = {
        {1, 3, 0},    {36, 2, 3},    {3072, 3, 13},   {8160, 6, 5},
        {32640, 6, 7},
        {8160, 6, 8 * 4000 + 1},  // the buffer fills inside the first copy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Macroblocks << " macroblocks after " << c.LeadBits << " bits");
        // A picture of another size first, so that a kept slice is replaced.
        const int other = c.Macroblocks / 2 + 1;
        // Both paths get the same leading bits and the same stale predictors, then one picture of
        // the other size and Count of the wanted one. For 36 macroblocks the other size is 19; for
        // 1 it is 1 again.
        const auto write = [&](TMpegStream& s, bool copied) {
            for (int b = 0; b < c.LeadBits; ++b) s.PutBit(b % 3 == 0);
            s.DcPredCb = 7;
            s.MvPredH = 5;
            if (copied) {
                s.WriteSkippedPictures(other, 1);
                s.WriteSkippedPictures(c.Macroblocks, c.Count);
                return;
            }
            s.WritePictureHeader(true);
            s.WriteSkippedSlice(other);
            for (int p = 0; p < c.Count; ++p) {
                s.WritePictureHeader(true);
                s.WriteSkippedSlice(c.Macroblocks);
            }
        };
        TRecordingStream wantOut;
        auto want = std::make_unique<TMpegStream>();
        want->Open(&wantOut);
        SetUp();
        write(*want, false);
        write(*S, true);
        EXPECT_EQ(S->TemporalRef, want->TemporalRef);
        EXPECT_EQ(S->DcPredY, want->DcPredY);
        EXPECT_EQ(S->DcPredCb, want->DcPredCb);
        EXPECT_EQ(S->MvPredH, want->MvPredH);
        EXPECT_EQ(PendingBitCount(*S), PendingBitCount(*want));
        // Compared before the final flush: both streams must have handed over their buffer equally
        // often, not just end with the same bytes.
        EXPECT_EQ(Out.Writes.size(), wantOut.Writes.size());
        want->FlushBuffer();
        EXPECT_EQ(Flushed(), wantOut.Bytes());
    }
}

TEST_F(HeadersTest, MotionVectorCodes) {
    // Differences from the predictor, wrapped into -16..16.
    struct {
        int PredH, H;
        const char* Bits;  // horizontal code; the vertical vector is 0
    } cases[] = {
        {0, 0, "1"},        {0, 1, "010"},      {0, -1, "011"},       {0, 2, "0010"},
        {0, 16, "00000011000"}, {0, -16, "00000011001"}, {0, 11, "00000100010"},
        {10, -10, "00000100000"},  // -20 + 32 = 12
        {-10, 10, "00000100001"},  // 20 - 32 = -12
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bits);
        SetUp();
        S->MvPredH = c.PredH;
        S->MvPredV = 0;
        S->WriteMotionVector(c.H, 0);
        // The predictor becomes the vector itself, not the coded difference.
        EXPECT_EQ(S->MvPredH, c.H);
        // The added 1 is the code of the vertical difference, 0.
        EXPECT_EQ(PendingBits(*S), std::string(c.Bits) + "1");
    }
}

TEST(MotionCodeTable, CodesArePrefixFreeAndSigned) {
    std::vector<std::string> codes;
    // Entry 16 + d holds the code of difference d, from -16 to 16, with its bits at the low end;
    // the length tells how many to take, highest first.
    for (int i = 0; i < 33; ++i) {
        const int len = MotionCodeLen[i];
        std::string s;
        for (int b = len - 1; b >= 0; --b) s += (MotionCode[i] >> b) & 1 ? '1' : '0';
        codes.push_back(s);
    }
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j)
            if (i != j) {
                // rfind at position 0 gives 0 exactly when the second code starts with the first.
                // Two equal codes or an empty one would fail here too.
                EXPECT_NE(codes[j].rfind(codes[i], 0), 0u) << codes[i] << " prefixes " << codes[j];
            }
    for (int d = 1; d <= 16; ++d) {
        EXPECT_EQ(MotionCode[16 - d], MotionCode[16 + d] | 1) << d;  // negative: sign bit 1
        EXPECT_EQ(MotionCodeLen[16 - d], MotionCodeLen[16 + d]);
        EXPECT_EQ(MotionCode[16 + d] & 1, 0);
    }
    // 11 bits is the length at the far end of the range, as in the codes for 11, 12 and 16 above.
    for (int d = 11; d <= 16; ++d) EXPECT_EQ(MotionCodeLen[16 + d], 11);
}

}  // namespace
