// YUV4MPEG2 stream and frame headers: what each tag gives, what is let pass,
// and the message for each header refused.
#include <gtest/gtest.h>

#include <string>

#include "y4mread.h"

namespace {

TEST(Y4mHeader, TagsGiveSizeRateChromaAndRange) {
    // As ffmpeg writes it.
    TY4mHeader h = ParseY4mHeader("YUV4MPEG2 W1366 H768 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED");
    EXPECT_EQ(h.Width, 1366);
    EXPECT_EQ(h.Height, 768);
    EXPECT_EQ(h.RateNum, 30000);
    EXPECT_EQ(h.RateDen, 1001);
    EXPECT_EQ(h.Chroma, "420jpeg");
    EXPECT_FALSE(h.FullRange);
    EXPECT_EQ(h.FrameBytes(), 1366u * 768 + 2u * 683 * 384);

    // The least a header needs: no C tag is 4:2:0 with centred chrominance,
    // no F tag leaves the rate to the caller, no I tag is progressive.
    h = ParseY4mHeader("YUV4MPEG2 W7 H5");
    EXPECT_EQ(h.Chroma, "420jpeg");
    EXPECT_EQ(h.RateNum, 0);
    EXPECT_EQ(h.RateDen, 0);
    EXPECT_FALSE(h.RateGiven);
    EXPECT_EQ(h.ChromaWidth(), 4);
    EXPECT_EQ(h.ChromaHeight(), 3);
    EXPECT_EQ(h.FrameBytes(), 35u + 2 * 12);

    EXPECT_TRUE(ParseY4mHeader("YUV4MPEG2 W2 H2 C420jpeg XCOLORRANGE=FULL").FullRange);
    EXPECT_FALSE(ParseY4mHeader("YUV4MPEG2 W2 H2 XCOLORRANGE=FULL XCOLORRANGE=LIMITED").FullRange);
    for (const char* c : {"420", "420jpeg", "420paldv", "420mpeg2"})
        EXPECT_EQ(ParseY4mHeader(std::string("YUV4MPEG2 W2 H2 C") + c).Chroma, c);
    // Unknown frame rate, unknown interlacing, tags the encoder has no use
    // for, doubled spaces and a trailing one: all let pass.
    h = ParseY4mHeader("YUV4MPEG2 W2  H4 F0:0 I? A0:0 Zsomething XOTHER=1 ");
    EXPECT_EQ(h.Width, 2);
    EXPECT_EQ(h.Height, 4);
    EXPECT_EQ(h.RateNum, 0);
    EXPECT_TRUE(h.RateGiven);  // given, as unknown
    // The last of a repeated tag counts.
    EXPECT_EQ(ParseY4mHeader("YUV4MPEG2 W2 H4 W6").Width, 6);
}

struct TBad {
    const char* Header;
    const char* Message;
};

const TBad BadHeaders[] = {
    {"", "not a YUV4MPEG2 stream"},
    {"YUV4MPEG2", "not a YUV4MPEG2 stream"},
    {"YUV4MPEG W2 H2", "not a YUV4MPEG2 stream"},
    {"yuv4mpeg2 W2 H2", "not a YUV4MPEG2 stream"},
    {"YUV4MPEG2W2 H2", "not a YUV4MPEG2 stream"},
    {"YUV4MPEG2 H2", "damaged stream header: no width (W)"},
    {"YUV4MPEG2 W2", "damaged stream header: no height (H)"},
    {"YUV4MPEG2 W0 H2", "bad width W0"},
    {"YUV4MPEG2 W-2 H2", "bad width W-2"},
    {"YUV4MPEG2 W2x H2", "bad width W2x"},
    {"YUV4MPEG2 W H2", "bad width W"},
    {"YUV4MPEG2 W99999999999 H2", "bad width W99999999999"},
    {"YUV4MPEG2 W2 H2147483648", "bad height H2147483648"},
    {"YUV4MPEG2 W2 H", "bad height H"},
    {"YUV4MPEG2 W2 H2 F25", "bad frame rate F25"},
    {"YUV4MPEG2 W2 H2 F25:0", "bad frame rate F25:0 (a denominator of 0)"},
    {"YUV4MPEG2 W2 H2 F0:1", "bad frame rate F0:1 (no pictures a second)"},
    {"YUV4MPEG2 W2 H2 F:1", "bad frame rate F:1"},
    {"YUV4MPEG2 W2 H2 F-25:1", "bad frame rate F-25:1"},
    {"YUV4MPEG2 W2 H2 Ix", "bad interlacing Ix"},
    {"YUV4MPEG2 W2 H2 Ipp", "bad interlacing Ipp"},
    {"YUV4MPEG2 W2 H2 A1", "bad pixel aspect A1"},
    {"YUV4MPEG2 W2 H2 C422", "colour space C422 is not supported (only 8-bit 4:2:0: C420jpeg, C420paldv, C420mpeg2, C420)"},
    {"YUV4MPEG2 W2 H2 C444", "colour space C444 is not supported"},
    {"YUV4MPEG2 W2 H2 C411", "colour space C411 is not supported"},
    {"YUV4MPEG2 W2 H2 Cmono", "colour space Cmono is not supported"},
    {"YUV4MPEG2 W2 H2 C444alpha", "colour space C444alpha is not supported"},
    {"YUV4MPEG2 W2 H2 C420p10", "colour space C420p10 is not supported"},
    {"YUV4MPEG2 W2 H2 C", "colour space C is not supported"},
    {"YUV4MPEG2 W2 H2 It", "interlaced pictures (It, top field first) are not supported"},
    {"YUV4MPEG2 W2 H2 Ib", "interlaced pictures (Ib, bottom field first) are not supported"},
    {"YUV4MPEG2 W2 H2 Im", "interlaced pictures (Im, mixed fields) are not supported"},
    // What the message shows of a tag stays printable and short.
    {"YUV4MPEG2 W2 H2 C4\x01\x1b[2J", "colour space C4??[2J is not supported"},
};

TEST(Y4mHeader, EachDamagedOrUnsupportedHeaderIsRefusedWithItsMessage) {
    for (const TBad& b : BadHeaders) {
        SCOPED_TRACE(b.Header);
        try {
            ParseY4mHeader(b.Header);
            ADD_FAILURE() << "accepted";
        } catch (const EY4mError& e) {
            EXPECT_NE(e.Message.find(b.Message), std::string::npos) << e.Message;
        }
    }
}

TEST(Y4mHeader, FrameLines) {
    EXPECT_TRUE(IsY4mFrameHeader("FRAME"));
    EXPECT_TRUE(IsY4mFrameHeader("FRAME Ip XFOO=1"));
    for (const char* bad : {"", "FRAM", "FRAMES", "frame", " FRAME", "YUV4MPEG2 W2 H2"})
        EXPECT_FALSE(IsY4mFrameHeader(bad)) << bad;
}

}  // namespace
