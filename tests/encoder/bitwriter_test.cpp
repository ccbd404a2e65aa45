/*
 * Drives TMpegStream's bit output into a stream that records what it is given, and compares the
 * bytes. A test opens the writer on the recorder, puts bits, then looks at the recorded writes or
 * at the writer's BytePos, BitMask and Buffer. BitMask is the next free bit of the byte at
 * BytePos: 128 for an empty byte, 0 for a full one. A full buffer goes out only when another bit
 * arrives or FlushBuffer is called, and a failed write must leave this state alone so that it can
 * be repeated.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fixtures.h"

namespace {

struct TWriterCase {
    const char* Name;
    std::function<void(TMpegStream&)> Write;
    const char* Bytes;  // what FlushBuffer hands over
};

TEST(BitWriter, WritesBitsMostSignificantFirst) {
    // Bits fill a byte from the top: 5 in 3 bits is 101, padded to A0. Alignment depends on the
    // mask: after 8 bits it is 0 and nothing is added, but right after Open it is 128 and the
    // untouched byte is passed over whole.
    const TWriterCase cases[] = {
        {"start code", [](TMpegStream& s) { s.PutBits(0x1B3, 32); }, "00 00 01 B3"},
        {"nine ones", [](TMpegStream& s) { for (int i = 0; i < 9; ++i) s.PutBit(1); }, "FF 80"},
        {"any non-zero is a 1", [](TMpegStream& s) { s.PutBit(-7); s.PutBit(0); s.PutBit(256); }, "A0"},
        {"ninth bit of value ignored", [](TMpegStream& s) { s.PutBits(0x1FF, 8); s.PutBit(0); }, "FF 00"},
        {"count 0 appends nothing", [](TMpegStream& s) { s.PutBits(5, 0); s.PutBits(-1, -3); s.PutBits(5, 3); }, "A0"},
        {"low bits of a negative value", [](TMpegStream& s) { s.PutBits(-2, 4); }, "E0"},
        {"align after 3 bits adds 5", [](TMpegStream& s) { s.PutBits(7, 3); s.ByteAlign(); s.PutBit(1); }, "E0 80"},
        {"align on a full byte adds nothing", [](TMpegStream& s) { s.PutBits(0xAB, 8); s.ByteAlign(); s.PutBit(1); }, "AB 80"},
        {"align right after Open adds a zero byte", [](TMpegStream& s) { s.ByteAlign(); s.PutBit(1); }, "00 80"},
        {"partial last byte padded with 0", [](TMpegStream& s) { s.PutBits(0x1F, 5); }, "F8"},
    };
    for (const TWriterCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecordingStream out;
        auto s = std::make_unique<TMpegStream>();
        s->Open(&out);
        c.Write(*s);
        s->FlushBuffer();
        ASSERT_EQ(out.Writes.size(), 1u);
        EXPECT_EQ(out.Writes[0], Hex(c.Bytes));
    }
}

TEST(BitWriter, OpenResetsBufferButKeepsSyntaxState) {
    auto s = std::make_unique<TMpegStream>();
    EXPECT_EQ(s->BitMask, 0u);
    EXPECT_EQ(s->Output, nullptr);
    // Open must clear the buffer byte but leave the two syntax fields.
    s->TemporalRef = 5;
    s->DcPredY = 77;
    s->Buffer[10] = 0xFF;
    TRecordingStream out;
    s->Open(&out);
    EXPECT_EQ(s->Output, &out);
    EXPECT_EQ(s->BytePos, 0);
    EXPECT_EQ(s->BitMask, 128u);
    EXPECT_EQ(s->Buffer[10], 0);
    EXPECT_EQ(s->TemporalRef, 5);
    EXPECT_EQ(s->DcPredY, 77);
}

TEST(BitWriter, FlushWritesPendingBytesOnce) {
    TRecordingStream out;
    auto s = std::make_unique<TMpegStream>();
    s->Open(&out);
    s->FlushBuffer();
    EXPECT_EQ(out.Attempts, 0);  // nothing since Open
    s->PutBits(0x5, 3);
    s->FlushBuffer();
    // The first flush went back to byte 0, mask 128, so this one finds nothing pending.
    s->FlushBuffer();
    ASSERT_EQ(out.Writes.size(), 1u);
    EXPECT_EQ(out.Writes[0], Hex("A0"));
    EXPECT_EQ(s->BytePos, 0);
    EXPECT_EQ(s->BitMask, 128u);
}

// Fills exactly one buffer with the byte pattern i & 255.
void FillBuffer(TMpegStream& s) {
    // Ends with BytePos on the last byte and BitMask 0; that byte is 4095 & 255 = 255.
    for (int i = 0; i < TMpegStream::BufferSize; ++i) s.PutBits(i & 255, 8);
}
std::vector<std::uint8_t> FullPattern() {
    std::vector<std::uint8_t> v(TMpegStream::BufferSize);
    for (int i = 0; i < TMpegStream::BufferSize; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return v;
}

TEST(BitWriter, FullBufferIsWrittenWhenTheNextBitArrives) {
    TRecordingStream out;
    auto s = std::make_unique<TMpegStream>();
    s->Open(&out);
    FillBuffer(*s);
    EXPECT_EQ(out.Attempts, 0);
    EXPECT_EQ(s->BytePos, 4095);
    EXPECT_EQ(s->BitMask, 0u);
    // The write comes first, then the bit lands in the cleared buffer as 0x80 and the mask drops
    // to 64.
    s->PutBit(1);
    ASSERT_EQ(out.Writes.size(), 1u);
    EXPECT_EQ(out.Writes[0], FullPattern());
    EXPECT_EQ(s->BytePos, 0);
    EXPECT_EQ(s->Buffer[0], 0x80);
    EXPECT_EQ(s->BitMask, 64u);
    for (int i = 1; i < TMpegStream::BufferSize; ++i) ASSERT_EQ(s->Buffer[i], 0) << i;
}

TEST(BitWriter, FlushOfAFullBufferWritesOnePieceOf4096) {
    TRecordingStream out;
    auto s = std::make_unique<TMpegStream>();
    s->Open(&out);
    FillBuffer(*s);
    // BytePos is 4095 here, but the mask of 0 says that byte is full, so 4096 bytes must go out.
    s->FlushBuffer();
    ASSERT_EQ(out.Writes.size(), 1u);
    EXPECT_EQ(out.Writes[0], FullPattern());
    s->FlushBuffer();
    EXPECT_EQ(out.Attempts, 1);
}

// A failed write keeps the full buffer pending; the next bit retries it, and
// a retry that succeeds writes the same bytes once, then stores the bit.
TEST(BitWriter, FailedWriteOfAFullBufferIsRetriedByTheNextBit) {
    TRecordingStream out;
    // Attempts count from 1: the first two writes throw, the third succeeds.
    out.FailOn = {1, 2};
    auto s = std::make_unique<TMpegStream>();
    s->Open(&out);
    FillBuffer(*s);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            s->PutBit(1);
            FAIL() << "the write should have failed";
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), "Stream write error");
        }
        // The bit that set off the write was not stored, so the caller has to put it again.
        EXPECT_EQ(s->BytePos, 4095);
        EXPECT_EQ(s->BitMask, 0u);
        EXPECT_EQ(s->Buffer[4095], 0xFF);  // not ORed into
        // Alignment between attempts finds the byte full and adds nothing.
        s->ByteAlign();
        EXPECT_EQ(out.Attempts, attempt + 1);
    }
    s->PutBit(1);
    s->PutBit(0);
    s->PutBit(1);
    ASSERT_EQ(out.Writes.size(), 1u);
    EXPECT_EQ(out.Writes[0], FullPattern());
    EXPECT_EQ(s->BytePos, 0);
    EXPECT_EQ(s->Buffer[0], 0xA0);
    s->FlushBuffer();
    ASSERT_EQ(out.Writes.size(), 2u);
    EXPECT_EQ(out.Writes[1], Hex("A0"));
}

// At teardown a buffer left pending by a failed write still goes out whole.
TEST(BitWriter, FlushAfterAFailedWriteWritesThePendingBuffer) {
    TRecordingStream out;
    out.FailOn = {1};
    auto s = std::make_unique<TMpegStream>();
    s->Open(&out);
    FillBuffer(*s);
    // Throws on the first of the 8 bits and stores none, so the flush below writes the pattern
    // alone.
    EXPECT_THROW(s->PutBits(0xFF, 8), EWriteError);
    s->FlushBuffer();
    ASSERT_EQ(out.Writes.size(), 1u);
    EXPECT_EQ(out.Writes[0], FullPattern());
    s->FlushBuffer();
    EXPECT_EQ(out.Attempts, 2);
}

TEST(BitWriter, FailedFlushKeepsThePartialBuffer) {
    TRecordingStream out;
    out.FailOn = {1};
    auto s = std::make_unique<TMpegStream>();
    s->Open(&out);
    s->PutBits(0xABC, 12);
    EXPECT_THROW(s->FlushBuffer(), EWriteError);
    // Twelve bits fill byte 0 and the upper half of byte 1; the next bit is worth 8 and turns C0
    // into C8.
    EXPECT_EQ(s->BytePos, 1);
    EXPECT_EQ(s->BitMask, 8u);
    s->PutBit(1);
    s->FlushBuffer();
    ASSERT_EQ(out.Writes.size(), 1u);
    EXPECT_EQ(out.Writes[0], Hex("AB C8"));
}

}  // namespace
