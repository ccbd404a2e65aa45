// Whole streams of a table of inputs, pinned by their fingerprints. Any
// change to the encoder's output, however small, shows up here.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "content.h"
#include "fixtures.h"
#include "mpeg.h"

namespace {

// One table row: the inputs of a stream, then the hash and byte count it must give. Rows are
// initialised by position, so the field order must match the table and the form printed below.
struct TGolden {
    int W, H, Bits, Q;
    TContent Content;
    std::uint64_t Hash;
    std::size_t Size;
};

// Two frames of different seeds, each followed by six skipped pictures.
std::vector<std::uint8_t> Encode(int w, int h, int bits, int q, TContent content) {
    const TPixelFormat f = bits == 32 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    const TBitmap a = MakeContent(w, h, f, content, 1);
    const TBitmap b = MakeContent(w, h, f, content, 2);
    TRecordingStream out;
    {
        // The inner block ends m's life before the writes are examined, so that anything it sends
        // to out while being destroyed is counted too.
        TMpeg m;
        m.Init(w, h, q, 1, &out);
        m.AddFrame(&a);
        m.AddSkippedFrames(6);
        m.AddFrame(&b);
        m.AddSkippedFrames(6);
    }
    // Each write except the last must be a full 4096 bytes. Adding 1 on the left keeps an empty
    // list from wrapping size() - 1 round to a huge bound.
    for (std::size_t i = 0; i + 1 < out.Writes.size(); ++i) EXPECT_EQ(out.Writes[i].size(), 4096u);
    return out.Bytes();
}

const TGolden Goldens[] = {
#include "golden_table.inc"
};

TEST(Golden, StreamsAreUnchanged) {
    // With the variable set, the test prints rows in the table's form and compares none of them.
    const bool print = std::getenv("MSV_GOLDEN_PRINT") != nullptr;
    const int sizes[][2] = {{1, 1}, {2, 2}, {17, 16}, {33, 33}, {65, 49}, {1366, 768}, {1920, 1080}};
    const int scales[] = {1, 3, 15, 31};
    const TContent contents[] = {TContent::Random, TContent::Flat, TContent::Gradient, TContent::Text};
    std::size_t n = 0;
    // The nesting fixes the row order: size, depth, scale, then content changing fastest, 7 x 2 x
    // 4 x 4 = 224 rows. Reordering a loop or a list puts the table out of step.
    for (const auto& s : sizes)
        for (int bits : {24, 32})
            for (int q : scales)
                for (TContent c : contents) {
                    const std::vector<std::uint8_t> bytes = Encode(s[0], s[1], bits, q, c);
                    const std::uint64_t hash = Fnv1a64(bytes.data(), bytes.size());
                    if (print)
                        std::printf("    {%d, %d, %d, %d, TContent::%s, 0x%016" PRIX64 "ull, %zu},\n", s[0], s[1],
                                    bits, q,
                                    c == TContent::Random     ? "Random"
                                    : c == TContent::Flat     ? "Flat"
                                    : c == TContent::Gradient ? "Gradient"
                                                              : "Text",
                                    hash, bytes.size());
                    if (print) continue;
                    // Checked before the index is used, so a table that is too short ends the test
                    // instead of being read past its end.
                    ASSERT_LT(n, std::size(Goldens));
                    const TGolden& g = Goldens[n++];
                    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " " << bits << " bit, scale " << q
                                                    << ", " << ContentName(c));
                    // A mismatch in the inputs stops the test, since later rows would be out of
                    // step too. Size and hash only record a failure, so one run reports each
                    // changed stream.
                    ASSERT_EQ(g.W, s[0]);
                    ASSERT_EQ(g.H, s[1]);
                    ASSERT_EQ(g.Bits, bits);
                    ASSERT_EQ(g.Q, q);
                    ASSERT_EQ(g.Content, c);
                    EXPECT_EQ(bytes.size(), g.Size);
                    EXPECT_EQ(hash, g.Hash);
                }
    if (!print) {
        EXPECT_EQ(n, std::size(Goldens));
    }
}

// The fingerprint itself: known values, and a one-bit change is seen.
TEST(Golden, FingerprintSeesEveryBit) {
    EXPECT_EQ(Fnv1a64(nullptr, 0), 0xCBF29CE484222325ull);
    const std::uint8_t a[] = {'a'};
    EXPECT_EQ(Fnv1a64(a, 1), 0xAF63DC4C8601EC8Cull);
    std::vector<std::uint8_t> bytes = Encode(17, 16, 24, 15, TContent::Text);
    const std::uint64_t h = Fnv1a64(bytes.data(), bytes.size());
    // Each step of the hash is reversible for a given byte (an exclusive or, then an odd
    // multiplier), so a single changed byte cannot cancel out later.
    for (std::size_t i = 0; i < bytes.size(); i += 7) {
        bytes[i] ^= 1;
        EXPECT_NE(Fnv1a64(bytes.data(), bytes.size()), h) << i;
        bytes[i] ^= 1;
    }
}

}  // namespace
