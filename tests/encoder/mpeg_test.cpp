/*
 * Drives TMpeg through Init, AddFrame, AddSkippedFrames and its destructor, and compares what
 * reaches a recording stream with literal bytes, start code sequences or a second run. Output
 * leaves in full 4096-byte buffers while frames are added, and the remainder goes out when the
 * encoder is destroyed. The encoder therefore usually sits in an inner block, with the stream
 * declared outside to outlive it. The last tests make chosen writes fail and follow the pending
 * buffer through retry and teardown.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures.h"
#include "mpeg.h"

namespace {

const char* const InitMessage = "Corvexa initialization failed.\rCheck the input parameters.";

// Repeatable noise: the same size and seed give the same pixels, so separate runs can be compared
// byte for byte. The shift drops the generator's low bits, which repeat with short periods.
TBitmap Picture(int w, int h, TPixelFormat f = TPixelFormat::pf24bit, unsigned seed = 1) {
    TBitmap bmp(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            bmp.SetPixel(x, y, (seed >> 8) & 0xFFFFFF);
        }
    return bmp;
}

std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(no exception)";
}

TEST(Mpeg, EmptyStreamIsTwentyBytes) {
    TRecordingStream out;
    {
        TMpeg m;
        m.Init(1024, 768, 15, 1, &out);
        EXPECT_TRUE(m.Initialized);
        EXPECT_EQ(m.FrameCount, 0);
        EXPECT_EQ(m.FramesPerSecond, 24);
        EXPECT_EQ(m.Quantizer, 15);
        EXPECT_EQ(out.Attempts, 0);
    }
    ASSERT_EQ(out.Writes.size(), 1u);
    // Width and height take 12 bits each: 1024 is 400 hex and 768 is 300 hex, packed as 40 03 00.
    // The low half of the next byte is the picture rate code, the rate index plus 1.
    EXPECT_EQ(out.Writes[0], Hex("00 00 01 B3 40 03 00 12 FF FF E1 00  00 00 01 B8 00 08 00 40"));
}

TEST(Mpeg, NeverInitialisedWritesNothing) {
    TRecordingStream out;
    { TMpeg m; }
    EXPECT_EQ(out.Attempts, 0);
    TMpeg m;
    EXPECT_FALSE(m.Initialized);
    EXPECT_EQ(m.Quantizer, 0);
    EXPECT_EQ(m.FrameCount, 0);
    EXPECT_EQ(m.FramesPerSecond, 0);
}

TEST(Mpeg, RateIndexGivesPictureRateAndFramesPerSecond) {
    // Fractional MPEG-1 rates are rounded up here: 23.976 counts as 24, 29.97 as 30 and 59.94 as
    // 60, so different indexes share a value.
    const int fps[8] = {24, 24, 25, 30, 30, 50, 60, 60};
    for (int i = 0; i < 8; ++i) {
        TRecordingStream out;
        {
            TMpeg m;
            m.Init(16, 16, 1, static_cast<std::uint8_t>(i), &out);
            EXPECT_EQ(m.FramesPerSecond, fps[i]);
        }
        ASSERT_EQ(out.Bytes().size(), 20u);
        EXPECT_EQ(out.Bytes()[7], 0x10 + i + 1) << i;
    }
}

TEST(Mpeg, InitRejectsBadParametersAndChangesNothing) {
    TRecordingStream other;
    struct {
        int W, H, Q, Rate;
        bool NullOutput;
    } cases[] = {
        {4096, 16, 15, 1, false}, {16, 4096, 15, 1, false}, {0, 16, 15, 1, false}, {16, 0, 15, 1, false},
        {-5, 16, 15, 1, false},   {16, 16, 0, 1, false},    {16, 16, 32, 1, false}, {16, 16, -1, 1, false},
        {16, 16, 15, 8, false},   {16, 16, 15, 255, false}, {16, 16, 15, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " q" << c.Q << " rate " << c.Rate);
        TRecordingStream out;
        {
            TMpeg m;
            EXPECT_EQ(MessageOf([&] { m.Init(c.W, c.H, c.Q, static_cast<std::uint8_t>(c.Rate), c.NullOutput ? nullptr : &out); }),
                      InitMessage);
            EXPECT_FALSE(m.Initialized);
            EXPECT_EQ(m.Quantizer, 0);
            EXPECT_EQ(m.Image->Width(), 64);
            // A failed Init may be followed by a good one.
            m.Init(16, 16, 15, 1, &other);
            EXPECT_TRUE(m.Initialized);
        }
        EXPECT_EQ(out.Attempts, 0);
    }
}

TEST(Mpeg, LargestSizeAndSecondInit) {
    TRecordingStream out, second;
    {
        TMpeg m;
        m.Init(4095, 4095, 31, 1, &out);
        EXPECT_EQ(m.Image->MacroblockCount(), 256 * 256);
        // These parameters are valid by themselves; the call is refused because the encoder is
        // already initialised, and the first settings stay in force.
        EXPECT_EQ(MessageOf([&] { m.Init(16, 16, 3, 1, &second); }), InitMessage);
        EXPECT_EQ(m.Quantizer, 31);
        EXPECT_EQ(m.Image->Width(), 4095);
    }
    EXPECT_EQ(second.Attempts, 0);
    EXPECT_EQ(out.Bytes(), Hex("00 00 01 B3 FF FF FF 12 FF FF E1 00  00 00 01 B8 00 08 00 40"));
}

TEST(Mpeg, AddFrameChecksInOrderAndWritesNothingOnFailure) {
    TMpeg uninitialised;
    TBitmap ok = Picture(32, 16);
    EXPECT_EQ(MessageOf([&] { uninitialised.AddFrame(&ok); }), "Corvexa not initialized");

    TRecordingStream out;
    std::vector<std::uint8_t> clean;
    {
        TMpeg m;
        m.Init(32, 16, 7, 1, &out);
        m.AddFrame(&ok);
        const std::size_t bits = PendingBitCount(*m.Stream);
        // The 33x15 case is wrong in both size and pixel format and expects the size message,
        // which fixes the order of the two checks.
        struct {
            TBitmap Bmp;
            const char* Message;
        } cases[] = {
            {TBitmap(32, 17), "Corvexa: Bitmap has different size"},
            {TBitmap(31, 16), "Corvexa: Bitmap has different size"},
            {TBitmap(33, 15, TPixelFormat::pf16bit), "Corvexa: Bitmap has different size"},
            {TBitmap(32, 16, TPixelFormat::pf16bit), "Corvexa: Bitmap must be 24 or 32 bit"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(MessageOf([&] { m.AddFrame(&c.Bmp); }), c.Message);
            EXPECT_EQ(m.FrameCount, 1);
            EXPECT_EQ(PendingBitCount(*m.Stream), bits);
        }
        m.AddFrame(&ok);
    }
    {
        TRecordingStream ref;
        {
            TMpeg m;
            m.Init(32, 16, 7, 1, &ref);
            m.AddFrame(&ok);
            m.AddFrame(&ok);
        }
        clean = ref.Bytes();
    }
    EXPECT_EQ(out.Bytes(), clean);
}

TEST(Mpeg, GroupOfPicturesOnceFrameCountPassesTheRate) {
    TBitmap bmp = Picture(16, 16);
    for (int before : {24, 25}) {
        SCOPED_TRACE(before);
        TRecordingStream out;
        {
            TMpeg m;
            m.Init(16, 16, 15, 1, &out);
            m.AddFrame(&bmp);
            m.AddSkippedFrames(before - 1);
            EXPECT_EQ(m.FrameCount, before);
            m.AddFrame(&bmp);
            EXPECT_EQ(m.FrameCount, before + 1);
        }
        const auto bytes = out.Bytes();
        std::string want = "SGIs";
        for (int i = 1; i < before; ++i) want += "Ps";
        // The count must exceed the rate, not just reach it: after 24 pictures the next frame is a
        // plain intra picture, after 25 a group header precedes it.
        want += before > 24 ? "GIs" : "Is";
        EXPECT_EQ(StartCodeText(bytes), want);
        if (before == 25) {  // 25 pictures at 24 a second: 1 s, picture 1
            const auto codes = StartCodes(bytes);
            const std::size_t g = codes[codes.size() - 3].Offset;
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + g, bytes.begin() + g + 8), Hex("00 00 01 B8 00 08 20 C0"));
            TBitReader r(bytes, (codes[codes.size() - 2].Offset + 4) * 8);
            EXPECT_EQ(r.Read(10), 0u);  // temporal reference restarts
        }
    }
}

TEST(Mpeg, RecorderPatternOfFiveTicks) {
    TBitmap bmp = Picture(48, 32);
    TRecordingStream out;
    {
        TMpeg m;
        m.Init(48, 32, 15, 1, &out);
        // The counts before the five frames are 0, 7, 14, 21 and 28, and only 28 exceeds 24.
        // Skipped pictures already pass 24 during the fourth tick, but the group header waits for
        // the next full frame.
        for (int tick = 0; tick < 5; ++tick) {
            EXPECT_EQ(m.FrameCount, 7 * tick);
            m.AddFrame(&bmp);
            m.AddSkippedFrames(6);
        }
        EXPECT_EQ(m.FrameCount, 35);
    }
    const auto bytes = out.Bytes();
    std::string tick = "Is";
    for (int i = 0; i < 6; ++i) tick += "Ps";
    EXPECT_EQ(StartCodeText(bytes), "SG" + tick + tick + tick + tick + "G" + tick);
    const auto codes = StartCodes(bytes);
    // Skips S and G, then four ticks of 14 codes, seven pictures with one slice each: index 58.
    const std::size_t g = codes[2 + 4 * 14].Offset;
    // 28 pictures at 24 a second make a time code of 1 second and 4 pictures.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + g, bytes.begin() + g + 8), Hex("00 00 01 B8 00 08 22 40"));
    // Temporal references run 0..27 in the first group.
    for (int p = 0; p < 28; ++p) {
        TBitReader r(bytes, (codes[2 + 2 * p].Offset + 4) * 8);
        ASSERT_EQ(r.Read(10), static_cast<unsigned>(p));
    }
}

TEST(Mpeg, OneTickEndsWithTheLastSkippedPicture) {
    TBitmap bmp = Picture(16, 16);
    TRecordingStream out;
    {
        TMpeg m;
        m.Init(16, 16, 3, 1, &out);
        m.AddFrame(&bmp);
        m.AddSkippedFrames(0);
        EXPECT_EQ(m.FrameCount, 1);
        m.AddSkippedFrames(6);
    }
    const auto bytes = out.Bytes();
    EXPECT_EQ(StartCodeText(bytes), "SGIsPsPsPsPsPsPs");
    // Slice at scale 1 and the single macroblock, zero bits to the byte.
    const std::vector<std::uint8_t> tail(bytes.end() - 15, bytes.end());
    // The first ten bits of 01 97 give temporal reference 6, the next three, 010, a P picture. 0A
    // starts with 00001, scale 1 although Init was given 3. MPEG-1 wants the first and last
    // macroblock of a slice coded, so this one is written with zero motion instead of being left
    // out.
    EXPECT_EQ(tail, Hex("00 00 01 00 01 97 FF FC 80  00 00 01 01  0A 70"));
}

TEST(Mpeg, OddSizesEncode) {
    // None of these widths or heights is a multiple of 16, so the edge macroblocks are only partly
    // covered by the picture.
    for (auto [w, h] : {std::pair{1, 1}, {33, 33}, {65, 1}, {1, 65}, {17, 31}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        TBitmap bmp = Picture(w, h, TPixelFormat::pf32bit);
        TRecordingStream out;
        {
            TMpeg m;
            m.Init(w, h, 2, 1, &out);
            m.AddFrame(&bmp);
            m.AddSkippedFrames(1);
        }
        EXPECT_EQ(StartCodeText(out.Bytes()), "SGIsPs");
    }
}

// A stream big enough to cross several 4096-byte buffers.
std::vector<std::uint8_t> Reference(const TBitmap& bmp, int frames) {
    TRecordingStream out;
    {
        TMpeg m;
        m.Init(bmp.Width(), bmp.Height(), 1, 1, &out);
        for (int i = 0; i < frames; ++i) m.AddFrame(&bmp);
    }
    // Only the last write may be short. Writing the bound as i + 1 keeps the unsigned size from
    // wrapping when there are no writes.
    for (std::size_t i = 0; i + 1 < out.Writes.size(); ++i) EXPECT_EQ(out.Writes[i].size(), 4096u);
    return out.Bytes();
}

TEST(Mpeg, WritesWholeBuffersAndTheRestAtTeardown) {
    TBitmap bmp = Picture(128, 64);
    const auto ref = Reference(bmp, 1);
    ASSERT_GT(ref.size(), 3 * 4096u);
}

// A failed full-buffer write reaches the caller; the next call retries it, so
// the output holds the same bytes as without the failure, once.
TEST(Mpeg, FailedWriteIsRetriedByTheNextCall) {
    TBitmap bmp = Picture(128, 64);
    const auto ref = Reference(bmp, 1);
    TRecordingStream out;
    out.FailOn = {2};
    {
        TMpeg m;
        m.Init(128, 64, 1, 1, &out);
        EXPECT_THROW(m.AddFrame(&bmp), EWriteError);
        EXPECT_EQ(m.FrameCount, 0);
        ASSERT_EQ(out.Writes.size(), 1u);
        // The buffer is full: the position is at its last byte and no bit of that byte is left. It
        // stays pending until another bit needs room.
        EXPECT_EQ(m.Stream->BytePos, 4095);
        EXPECT_EQ(m.Stream->BitMask, 0u);
        m.AddSkippedFrames(1);  // its first bit writes the pending buffer
        ASSERT_EQ(out.Writes.size(), 2u);
    }
    const auto bytes = out.Bytes();
    ASSERT_GT(bytes.size(), 8192u);
    // Two buffers of 4096, the second being the retried one. Later bytes are not compared, because
    // the rest of the frame was never encoded.
    EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + 8192, bytes.begin()));
    // The half picture is followed directly by the skipped picture.
    const auto codes = StartCodes(bytes);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(StartCodeText(bytes).substr(StartCodeText(bytes).size() - 2), "Ps");
}

TEST(Mpeg, TeardownWritesABufferLeftPendingByAFailure) {
    TBitmap bmp = Picture(128, 64);
    const auto ref = Reference(bmp, 1);
    TRecordingStream out;
    // Only the first attempt fails. EXPECT_THROW catches the exception, so the destructor runs
    // normally at the end of the block and writes the full buffer on the second attempt.
    out.FailOn = {1};
    {
        TMpeg m;
        m.Init(128, 64, 1, 1, &out);
        EXPECT_THROW(m.AddFrame(&bmp), EWriteError);
    }
    ASSERT_EQ(out.Writes.size(), 1u);
    EXPECT_EQ(out.Writes[0], std::vector<std::uint8_t>(ref.begin(), ref.begin() + 4096));
}

TEST(Mpeg, FailureAtTeardownReachesTheCaller) {
    TRecordingStream out;
    out.FailOn = {1};
    // Init's bytes are still buffered, so delete makes the first write. A plain pointer lets that
    // delete stand inside the try block, where the destructor's exception can be caught.
    auto* m = new TMpeg;
    m->Init(16, 16, 15, 1, &out);
    try {
        delete m;
        ADD_FAILURE() << "no exception";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
    EXPECT_EQ(out.Writes.size(), 0u);
}

TEST(Mpeg, FailureAtTeardownDuringAnotherExceptionIsDropped) {
    TRecordingStream out;
    out.FailOn = {1};
    try {
        // The throw below runs this destructor during unwinding, where a second exception escaping
        // would end the program through std::terminate. The write is still attempted once, but its
        // error must not get out.
        TMpeg m;
        m.Init(16, 16, 15, 1, &out);
        throw Exception("first");
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "first");
    }
    EXPECT_EQ(out.Attempts, 1);
}

}  // namespace
