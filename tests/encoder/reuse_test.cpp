// Macroblock reuse: every picture coded with the cache equals, byte for byte,
// the same picture coded from scratch (an encoder with reuse off), over the
// desktop sessions at several sizes, with the cache dropped on the way, with
// one sample changed at the places where prediction or padding cross
// macroblocks, and with change rectangles that are generous, empty or wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "content.h"
#include "fixtures.h"
#include "mpeg.h"
#include "sessions.h"

namespace {

std::vector<TMpegRect> Rects(const std::vector<TScreenRect>& r) {
    std::vector<TMpegRect> out;
    for (const TScreenRect& s : r) out.push_back({s.Left, s.Top, s.Right, s.Bottom});
    return out;
}

// Bit i of a bit string.
int BitAt(const std::uint8_t* bytes, std::uint64_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

// Runs of a random bit string appended to another at every alignment of
// either, short and long, onto a store that holds older bits (as a reused
// one does), against the same bits one by one.
TEST(BitStrings, AppendsAtAnyAlignment) {
    TRandom rnd(11);
    std::vector<std::uint8_t> src(6000 + TBitBuffer::Slack);
    for (std::uint8_t& b : src) b = static_cast<std::uint8_t>(rnd.Next());
    std::vector<std::uint8_t> store(300000 + TBitBuffer::Slack, 0xA5);
    TBitBuffer copy;
    copy.Attach(store.data(), 300000);
    copy.Clear(3);
    std::vector<int> want;
    while (true) {
        const std::uint64_t count = rnd.Below(8) == 0 ? rnd.Below(2000) : rnd.Below(130);
        const std::uint64_t pos = rnd.Below(static_cast<std::uint32_t>(6000 * 8 - count));
        if (copy.Bits + count > copy.CapacityBits) break;
        copy.Append(src.data(), pos, count);
        for (std::uint64_t i = 0; i < count; ++i) want.push_back(BitAt(src.data(), pos + i));
    }
    ASSERT_EQ(copy.Bits, 3 + want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(BitAt(store.data(), 3 + i), want[i]) << "bit " << i;
}

// An encoder with its output, and each picture's bytes as AddFrame left them
// (from the byte its first start code is in to the one its last bit is in).
struct TCoder {
    TRecordingStream Out;
    TMpeg Mpeg;
    std::vector<std::vector<std::uint8_t>> Pictures;

    TCoder(int w, int h, int q, bool reuse) {
        Mpeg.SetReuse(reuse);
        Mpeg.Init(w, h, q, 1, &Out);
    }
    std::uint64_t BitPos() {
        std::uint64_t written = 0;
        for (const auto& b : Out.Writes) written += b.size();
        return 8 * written + PendingBitsOf(Mpeg.Stream->BytePos, Mpeg.Stream->BitMask);
    }
    std::vector<std::uint8_t> Since(std::uint64_t bit) {
        std::vector<std::uint8_t> all = Out.Bytes();
        const std::uint64_t end = BitPos();
        const std::uint32_t pending = PendingBitsOf(Mpeg.Stream->BytePos, Mpeg.Stream->BitMask);
        all.insert(all.end(), Mpeg.Stream->Buffer, Mpeg.Stream->Buffer + (pending + 7) / 8);
        return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>((bit + 7) / 8),
                                         all.begin() + static_cast<std::ptrdiff_t>((end + 7) / 8));
    }
    void Add(const TBitmap& bmp) {
        const std::uint64_t before = BitPos();
        Mpeg.AddFrame(&bmp);
        Pictures.push_back(Since(before));
    }
    void Add(const TBitmap& bmp, const std::vector<TMpegRect>& changed) {
        const std::uint64_t before = BitPos();
        Mpeg.AddFrame(&bmp, changed);
        Pictures.push_back(Since(before));
    }
    const TMpegReuse::TStats& Stats() const { return Mpeg.Reuse->Stats; }
};

// A picture without its temporal reference (bytes 4 and 5 after its start
// code), for pictures of the same content at different places.
std::vector<std::uint8_t> Body(std::vector<std::uint8_t> picture) {
    if (picture.size() > 5) picture[4] = picture[5] = 0;
    return picture;
}

enum class THints { None, True, Generous };

// The session's ticks through an encoder with reuse and one without, each
// picture compared.
void CheckSession(TSession session, int w, int h, int q, THints hints, int ticks, TPixelFormat f = TPixelFormat::pf24bit) {
    SCOPED_TRACE(testing::Message() << SessionName(session) << " " << w << "x" << h << " q " << q << " hints "
                                    << static_cast<int>(hints));
    TDesktopSession s(session, w, h, f);
    TCoder reuse(w, h, q, true), scratch(w, h, q, false);
    ASSERT_NE(reuse.Mpeg.Reuse, nullptr);
    int copied = 0;
    for (int t = 0; t < ticks; ++t) {
        s.Next();
        std::vector<TMpegRect> changed = Rects(s.Changed());
        if (hints == THints::Generous)
            for (std::size_t i = 0, n = changed.size(); i < n; ++i) {
                const TMpegRect r = changed[i];
                changed.push_back({r.Left - 20, r.Top - 3, r.Right + 40, r.Bottom + 17});  // overlapping, past the edges
            }
        if (hints == THints::None)
            reuse.Add(s.Screen());
        else
            reuse.Add(s.Screen(), changed);
        scratch.Add(s.Screen());
        ASSERT_EQ(reuse.Pictures.back(), scratch.Pictures.back()) << "tick " << t;
        if (t > 0) copied += reuse.Stats().Copied + reuse.Stats().Adjusted;
    }
    // Reuse happened: every session but the scrolling page, which changes
    // everywhere, leaves most of the screen alone.
    if (session != TSession::Scrolling) {
        EXPECT_GT(copied, 0);
    }
}

// Each session at the recorder's size and at sizes with partial macroblocks,
// where the last column or row has a single pixel and borrows its
// chrominance from the one before it (16k + 1).
TEST(Reuse, SessionsEqualCodingFromScratch) {
    const struct {
        int W, H, Q, Ticks;
        THints Hints;
    } cases[] = {
        {1920, 1080, 15, 12, THints::True},
        {1920, 1080, 3, 6, THints::None},
        {333, 201, 7, 40, THints::None},
        {333, 201, 30, 40, THints::True},
        {161, 97, 15, 40, THints::True},
        {161, 97, 1, 40, THints::Generous},
        {640, 368, 22, 40, THints::Generous},
        {97, 161, 15, 40, THints::None},
    };
    for (const auto& c : cases)
        for (TSession session : AllSessions) {
            CheckSession(session, c.W, c.H, c.Q, c.Hints, c.Ticks);
            if (HasFatalFailure()) return;
        }
}

TEST(Reuse, ThirtyTwoBitScreensEqualCodingFromScratch) {
    for (TSession session : {TSession::Typing, TSession::Switching})
        for (THints hints : {THints::None, THints::True}) CheckSession(session, 257, 145, 9, hints, 20, TPixelFormat::pf32bit);
}

// One sample of one pixel changed by one, at the places where the coding of
// a macroblock reaches into another: the picture's first and last
// macroblock, the ends of a macroblock row (where the DC prediction runs on
// into the next row), both sides of a macroblock boundary, and the pixels a
// single-pixel last column or row takes its chrominance from.
TEST(Reuse, OneSampleChangeIsSeen) {
    struct TCase {
        const char* Name;
        int X, Y, Channel;
        std::uint8_t Flip;  // bits of the sample changed
    };
    const int w = 161, h = 97;  // 16k + 1 both ways
    // The smallest change where the compare alone must see it; a large one
    // where only the macroblocks around must be coded again, so that a
    // borrowed chrominance sample surely differs.
    const TCase cases[] = {
        {"first pixel", 0, 0, 0, 1},
        {"last pixel", w - 1, h - 1, 2, 1},
        {"end of the first macroblock row", w - 1, 15, 1, 1},
        {"start of the second macroblock row", 0, 16, 1, 1},
        {"left of a boundary", 15, 40, 0, 1},
        {"right of a boundary", 16, 40, 2, 1},
        {"odd row, no chrominance of its own", 33, 17, 0, 1},
        {"left neighbour of the one-pixel column", w - 2, 50, 2, 0x80},
        {"two left of the one-pixel column", w - 3, 50, 2, 0x80},
        {"two above the one-pixel row", 70, h - 3, 0, 0x80},
        {"just above the one-pixel row", 70, h - 2, 0, 0x80},
        {"corner borrowed by both", w - 3, h - 3, 2, 0x80},
    };
    // At 32 bits the compare goes eight pixels at a time: the cases' columns
    // fall on several places of such a group.
    for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        const int bytes = format == TPixelFormat::pf32bit ? 4 : 3;
        const TBitmap base = MakeContent(w, h, format, TContent::Text, 3);
        for (const TCase& c : cases)
            for (bool hinted : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.Name << (hinted ? ", told where" : ", compared") << ", "
                                                << 8 * bytes << " bits");
                TCoder reuse(w, h, 4, true), scratch(w, h, 4, false);
                TBitmap changed = base;
                std::uint8_t* p = changed.ScanLine(c.Y) + bytes * c.X + c.Channel;
                *p = static_cast<std::uint8_t>(*p ^ c.Flip);
                const std::vector<TMpegRect> where = {{c.X, c.Y, c.X + 1, c.Y + 1}};
                const TBitmap* const order[] = {&base, &changed, &changed, &base};
                for (const TBitmap* b : order) {
                    if (hinted)
                        reuse.Add(*b, where);
                    else
                        reuse.Add(*b);
                    scratch.Add(*b);
                    ASSERT_EQ(reuse.Pictures.back(), scratch.Pictures.back()) << "picture " << reuse.Pictures.size();
                }
                // Only what the sample reaches is coded again.
                EXPECT_LE(reuse.Stats().Coded, 4);
                EXPECT_GE(reuse.Stats().Coded, 1);
            }
    }
    // The fourth byte of a 32-bit pixel is not read: a change there is none.
    const TBitmap base = MakeContent(w, h, TPixelFormat::pf32bit, TContent::Text, 3);
    TBitmap padded = base;
    for (int x : {0, 7, 8, 100, w - 1}) padded.ScanLine(40)[4 * x + 3] ^= 0xFF;
    TCoder reuse(w, h, 4, true), scratch(w, h, 4, false);
    reuse.Add(base);
    reuse.Add(padded);
    scratch.Add(base);
    scratch.Add(base);
    EXPECT_EQ(reuse.Pictures[1], scratch.Pictures[1]);
    EXPECT_EQ(reuse.Stats().Coded, 0);
}

// The cache dropped and rebuilt on the way: reuse turned off and on, a
// picture given as planes, a failed write; each following picture still
// equals coding from scratch.
TEST(Reuse, DroppedCacheIsRebuilt) {
    const int w = 200, h = 120;
    TDesktopSession s(TSession::Switching, w, h);
    TCoder reuse(w, h, 6, true), scratch(w, h, 6, false);
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(w) * h, 90), chroma(static_cast<std::size_t>(w) * h / 4, 140);
    for (int t = 0; t < 30; ++t) {
        s.Next();
        SCOPED_TRACE(testing::Message() << "tick " << t);
        if (t == 8) reuse.Mpeg.SetReuse(false);
        if (t == 10) reuse.Mpeg.SetReuse(true);
        if (t == 14 || t == 20) {
            for (TCoder* c : {&reuse, &scratch}) c->Mpeg.AddPlanes(plane.data(), w, chroma.data(), chroma.data(), w / 2);
            reuse.Pictures.emplace_back();
            scratch.Pictures.emplace_back();
        }
        reuse.Add(s.Screen(), Rects(s.Changed()));
        scratch.Add(s.Screen());
        ASSERT_EQ(reuse.Pictures.back(), scratch.Pictures.back());
        ASSERT_EQ(reuse.Mpeg.Reuse == nullptr, t == 8 || t == 9);
        if (t == 10 || t == 14 || t == 20) {
            EXPECT_EQ(reuse.Stats().Coded, reuse.Mpeg.Image->MacroblockCount());
        }
    }
}

// A write that fails in the middle of a picture: the stream goes on as the
// encoder without reuse goes on, and the cache starts again.
TEST(Reuse, FailedWriteDropsTheCache) {
    const int w = 320, h = 240;
    TDesktopSession s(TSession::Typing, w, h);
    TCoder reuse(w, h, 2, true), scratch(w, h, 2, false);
    reuse.Out.FailOn = scratch.Out.FailOn = {4, 9};
    int failures = 0;
    for (int t = 0; t < 30; ++t) {
        s.Next();
        bool reuseThrew = false, scratchThrew = false;
        try {
            reuse.Mpeg.AddFrame(&s.Screen(), Rects(s.Changed()));
        } catch (const EWriteError&) {
            reuseThrew = true;
        }
        try {
            scratch.Mpeg.AddFrame(&s.Screen());
        } catch (const EWriteError&) {
            scratchThrew = true;
        }
        ASSERT_EQ(reuseThrew, scratchThrew) << "tick " << t;
        if (reuseThrew) {
            ++failures;
            EXPECT_FALSE(reuse.Mpeg.Reuse->IsValid());
        }
        reuse.Mpeg.AddSkippedFrames(6);
        scratch.Mpeg.AddSkippedFrames(6);
    }
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(reuse.Out.Writes, scratch.Out.Writes);
}

// Pictures too large for the kept bits (noise at the finest scale) are
// finished in the stream, also after a part of them was copied; the ones
// after them are reused again.
TEST(Reuse, PicturesLargerThanTheCacheAreCodedInTheStream) {
    const int w = 256, h = 160, all = 16 * 10;
    const TBitmap noise = MakeContent(w, h, TPixelFormat::pf24bit, TContent::Random, 1);
    const TBitmap flat = MakeContent(w, h, TPixelFormat::pf24bit, TContent::Flat, 2);
    // Noise on the left 11 of 16 columns: no row changes nearly whole, so
    // its macroblocks go into the kept bits, the rows before them copied.
    TBitmap part = flat;
    for (int y = 0; y < h; ++y) std::memcpy(part.ScanLine(y), noise.ScanLine(y), 3 * 176);
    TCoder reuse(w, h, 1, true), scratch(w, h, 1, false);
    const struct {
        const TBitmap* Bitmap;
        bool Overflows;
        int Coded;  // when it does not
    } steps[] = {
        {&noise, true, 0}, {&noise, true, 0}, {&flat, false, all}, {&flat, false, 0},
        {&part, true, 0},  {&part, true, 0},   {&flat, false, all}, {&flat, false, 0},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        reuse.Add(*steps[i].Bitmap);
        scratch.Add(*steps[i].Bitmap);
        ASSERT_EQ(reuse.Pictures.back(), scratch.Pictures.back()) << "picture " << i;
        EXPECT_EQ(reuse.Stats().Overflowed, steps[i].Overflows) << "picture " << i << " coded " << reuse.Stats().Coded;
        if (!steps[i].Overflows) {
            EXPECT_EQ(reuse.Stats().Coded, steps[i].Coded) << "picture " << i;
        }
    }
}

// Rows that changed whole are coded without keeping their pixels; once the
// screen is still, they are reused again: told the rectangles at the next
// picture, comparing by themselves after the picture that keeps each row's
// pixels again (one in ProbeEvery).
TEST(Reuse, RowsThatChangedWholeComeBack) {
    const int w = 320, h = 192, all = 20 * 12;
    for (bool hinted : {false, true}) {
        SCOPED_TRACE(hinted ? "told the rectangles" : "comparing");
        TDesktopSession s(TSession::Scrolling, w, h);
        TCoder reuse(w, h, 8, true), scratch(w, h, 8, false);
        auto add = [&](const TBitmap& b, const std::vector<TMpegRect>& changed) {
            if (hinted)
                reuse.Add(b, changed);
            else
                reuse.Add(b);
            scratch.Add(b);
            ASSERT_EQ(reuse.Pictures.back(), scratch.Pictures.back()) << "picture " << reuse.Pictures.size();
        };
        for (int t = 0; t < 6; ++t) {
            s.Next();
            add(s.Screen(), Rects(s.Changed()));
        }
        EXPECT_EQ(reuse.Stats().Coded, all);
        const TBitmap still = s.Screen();
        std::vector<int> coded;
        while (coded.size() < 40 && (coded.empty() || coded.back() > 0)) {
            add(still, {});
            coded.push_back(reuse.Stats().Coded);
        }
        EXPECT_EQ(coded.back(), 0);
        if (hinted) {
            // Coded into the kept bits once; then at most two rows a picture
            // (the one compared whole while its pixels are not kept yet, and
            // one that kept them the picture before without its bits).
            EXPECT_LE(static_cast<int>(coded.size()), TMpegReuse::FullCompareEvery + 2);
            for (std::size_t i = 1; i < coded.size(); ++i) EXPECT_LE(coded[i], 2 * 20) << "still picture " << i;
        } else {
            EXPECT_LE(coded.size(), TMpegReuse::ProbeEvery + 2);
        }
    }
}

// Rectangles are a hint: generous ones cost a compare and change nothing,
// an empty list means nothing changed, and a change outside every rectangle
// is seen by the next full compare at the latest.
TEST(Reuse, RectanglesAreAHint) {
    const int w = 160, h = 96, all = 60;
    const TBitmap a = MakeContent(w, h, TPixelFormat::pf24bit, TContent::Text, 5);
    TBitmap b = a;
    for (int y = 40; y < 50; ++y) b.ScanLine(y)[3 * 70] ^= 0x40;  // macroblocks (4, 2) and (4, 3)
    struct TCase {
        const char* Name;
        std::vector<TMpegRect> Rects;
        int Compared;  // macroblocks compared for the changed picture: those touched, and row 0 whole
    };
    const TCase generous[] = {
        {"the whole picture", {{0, 0, w, h}}, all},
        {"beyond the picture", {{-100, -100, 10000, 10000}}, all},
        {"exactly the change", {{70, 40, 71, 50}}, 2 + 10},
        {"overlapping twice", {{60, 30, 80, 60}, {65, 35, 75, 45}}, 6 + 10},
        {"with empty and inverted ones", {{70, 40, 71, 50}, {5, 5, 5, 9}, {30, 30, 20, 40}, {200, 0, 300, 10}}, 2 + 10},
    };
    for (const TCase& c : generous) {
        SCOPED_TRACE(c.Name);
        TCoder reuse(w, h, 5, true), scratch(w, h, 5, false);
        reuse.Add(a);
        reuse.Add(b, c.Rects);
        EXPECT_EQ(reuse.Stats().Compared, c.Compared);
        EXPECT_EQ(reuse.Stats().Coded, 2);
        reuse.Add(b, {});  // nothing changed: only row 1 is compared
        EXPECT_EQ(reuse.Stats().Compared, 10);
        EXPECT_EQ(reuse.Stats().Coded, 0);
        scratch.Add(a);
        scratch.Add(b);
        scratch.Add(b);
        EXPECT_EQ(reuse.Pictures, scratch.Pictures);
    }

    // Missed: the change is not in the picture it was missed in, nor after,
    // until a compare sees it; AddFrame(bitmap) always does.
    {
        SCOPED_TRACE("missed, then compared");
        TCoder reuse(w, h, 5, true), scratch(w, h, 5, false);
        reuse.Add(a);
        reuse.Add(b, {{0, 0, 10, 10}});
        scratch.Add(a);
        scratch.Add(a);
        EXPECT_EQ(reuse.Pictures.back(), scratch.Pictures.back());  // a's picture again
        reuse.Add(b);
        scratch.Add(b);
        EXPECT_EQ(reuse.Pictures.back(), scratch.Pictures.back());
    }
    {
        SCOPED_TRACE("missed, then the rows compared whole in turn");
        TCoder reuse(w, h, 5, true), scratch(w, h, 5, false);
        reuse.Add(a);
        scratch.Add(a);
        const auto stale = scratch.Pictures.back();
        scratch.Add(b);
        const auto fresh = scratch.Pictures.back();
        int seenAt = 0;
        for (int i = 1; i <= TMpegReuse::FullCompareEvery && seenAt == 0; ++i) {
            reuse.Add(b, {});
            if (i == 1) {
                EXPECT_EQ(Body(reuse.Pictures.back()), Body(stale));
            }
            if (Body(reuse.Pictures.back()) == Body(fresh)) seenAt = i;
        }
        // The change is in macroblock rows 2 and 3, compared whole in the
        // third and fourth picture.
        EXPECT_EQ(seenAt, 4);
        reuse.Add(b, {});
        EXPECT_EQ(Body(reuse.Pictures.back()), Body(fresh));
    }
    {
        // Without the rows compared whole, only the rectangles are looked at:
        // the caller vouches for them, and a miss stays until they touch it.
        SCOPED_TRACE("the rows' compare turned off");
        TCoder reuse(w, h, 5, true), scratch(w, h, 5, false);
        reuse.Mpeg.SetRowCompare(false);
        reuse.Add(a);
        scratch.Add(a);
        const auto stale = scratch.Pictures.back();
        scratch.Add(b);
        const auto fresh = scratch.Pictures.back();
        for (int i = 0; i < TMpegReuse::FullCompareEvery + 2; ++i) {  // a whole round and more
            reuse.Add(b, {{0, 0, 10, 10}});
            EXPECT_EQ(reuse.Stats().Compared, 1);
            ASSERT_EQ(Body(reuse.Pictures.back()), Body(stale)) << "picture " << i + 2;
        }
        reuse.Add(b, {{70, 40, 71, 50}});
        EXPECT_EQ(Body(reuse.Pictures.back()), Body(fresh)) << "once a rectangle covers it";
        reuse.Mpeg.SetRowCompare(true);
        reuse.Add(b, {});
        EXPECT_EQ(reuse.Stats().Compared, 10);
    }
}

// The same bitmap again: nothing is converted or coded, every macroblock is
// one copy with the others, and the picture is the same but for its number.
TEST(Reuse, SameBitmapTwiceIsCopied) {
    const TBitmap bmp = MakeContent(640, 480, TPixelFormat::pf32bit, TContent::Text, 8);
    TCoder reuse(640, 480, 15, true);
    reuse.Add(bmp);
    EXPECT_EQ(reuse.Stats().Coded, 40 * 30);
    reuse.Add(bmp);
    EXPECT_EQ(reuse.Stats().Coded, 0);
    EXPECT_EQ(reuse.Stats().Adjusted, 0);
    EXPECT_EQ(reuse.Stats().Copied, 40 * 30);
    EXPECT_EQ(reuse.Stats().Compared, 40 * 30);
    ASSERT_EQ(reuse.Pictures[0].size(), reuse.Pictures[1].size());
    EXPECT_EQ(Body(reuse.Pictures[0]), Body(reuse.Pictures[1]));
}

}  // namespace
