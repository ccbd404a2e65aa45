// A long recording on the headless backend's virtual clock: 30,000 ticks at
// 1280 x 720, over two hours of pictures. Resident memory stays flat after the
// warm-up, every group-of-pictures time code and temporal reference is the
// one its position gives, and ffprobe decodes all 210,000 pictures with the
// duration the time codes say.
#include <malloc.h>

#include <chrono>
#include <cstdlib>

#include "relutil.h"

namespace {

constexpr int kTicks = 30000;
constexpr int kWarmUp = 500;

struct TGop {
    int Hours, Minutes, Seconds, Pictures;
    long long Frames(int fps) const {
        return ((static_cast<long long>(Hours) * 60 + Minutes) * 60 + Seconds) * fps + Pictures;
    }
};

TEST(LongRun, ThirtyThousandTicksAt720p) {
    int ticks = kTicks;
    // Only for measuring by hand: a shorter run.
    if (const char* n = std::getenv("MSV_LONGRUN_TICKS")) ticks = std::atoi(n);
    const std::string dir = rel::TempDir("longrun");
    ASSERT_FALSE(dir.empty());
    const auto t0 = std::chrono::steady_clock::now();
    long long warm = 0, peak = 0, last = 0;
    std::string samples;  // resident and allocated KB every 2,500 ticks
    std::string file;
    {
        rel::THeadlessRecorder r(dir);
        r.hl.SetScreenSize(1280, 720);
        // A flat desktop with a pointer that moves: cheap pictures, so that the
        // ticks and not the coding of detail take the time.
        TBitmap& s = r.hl.ScreenImage;
        for (int y = 0; y < s.Height(); ++y)
            for (int x = 0; x < s.Width(); ++x) s.SetPixel(x, y, 0x3A6EA5);
        r.Start();
        ASSERT_EQ(Recording, 1);
        file = r.FileName();
        for (int t = 0; t < ticks; ++t) {
            r.hl.CursorAt = {(t * 37) % 1280, (t * 23) % 720};
            r.hl.Advance(250);
            if (t + 1 == kWarmUp) warm = peak = rel::ResidentBytes();
            if (t + 1 > kWarmUp && (t + 1) % 250 == 0) peak = std::max(peak, rel::ResidentBytes());
            if ((t + 1) % 2500 == 0) {
                // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on the one expression.
                samples += ' ';
                samples += std::to_string(rel::ResidentBytes() / 1024);
                samples += '/';
                samples += std::to_string(mallinfo2().uordblks / 1024);
            }
        }
        last = rel::ResidentBytes();
        EXPECT_TRUE(r.hl.Boxes.empty()) << r.hl.Boxes.front().Text;
        r.Stop();
    }
    const double recordSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("long run: %d ticks in %.1f s; resident %.2f MB after %d ticks, peak %.2f MB, last %.2f MB, "
                "growth %.3f MB\n",
                ticks, recordSeconds, warm / 1048576.0, kWarmUp, peak / 1048576.0, last / 1048576.0,
                (peak - warm) / 1048576.0);
    std::printf("long run: resident/allocated KB every 2500 ticks:%s\n", samples.c_str());
    if (ticks > kWarmUp) {
        EXPECT_LT(peak - warm, 1 << 20) << "resident memory grows";
    }

    const auto bytes = rel::ReadFile(file);
    const long long pictures = 7LL * ticks;
    // Groups of pictures: the first at 0, then one before each I picture once
    // more than 24 pictures have gone out (ticks 4, 5, ...).
    const auto gops = rel::StartCodes(bytes, 0xB8);
    const auto pics = rel::StartCodes(bytes, 0x00);
    ASSERT_EQ(static_cast<long long>(pics.size()), pictures);
    ASSERT_EQ(gops.size(), static_cast<std::size_t>(1 + std::max(0, ticks - 4)));
    std::size_t nextPic = 0;
    long long picturesSeen = 0;
    TGop lastGop{};
    for (std::size_t g = 0; g < gops.size(); ++g) {
        const std::uint8_t* p = bytes.data() + gops[g] + 4;
        const std::uint32_t v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                (std::uint32_t{p[2]} << 8) | p[3];
        const TGop gop{static_cast<int>((v >> 26) & 31), static_cast<int>((v >> 20) & 63),
                       static_cast<int>((v >> 13) & 63), static_cast<int>((v >> 7) & 63)};
        ASSERT_EQ(v >> 31, 0u) << "drop_frame_flag";
        ASSERT_EQ((v >> 19) & 1, 1u) << "marker bit";
        const long long expected = g == 0 ? 0 : 7LL * static_cast<long long>(g + 3);
        ASSERT_EQ(gop.Frames(24), expected) << "time code of group " << g;
        ASSERT_EQ(picturesSeen, expected) << "pictures before group " << g;
        // Temporal references count from 0 in each group.
        const std::size_t end = g + 1 < gops.size() ? gops[g + 1] : bytes.size();
        int ref = 0;
        for (; nextPic < pics.size() && pics[nextPic] < end; ++nextPic, ++ref, ++picturesSeen) {
            const std::uint8_t* q = bytes.data() + pics[nextPic] + 4;
            ASSERT_EQ(((q[0] << 2) | (q[1] >> 6)), ref) << "temporal reference, picture " << picturesSeen;
        }
        lastGop = gop;
    }
    ASSERT_EQ(picturesSeen, pictures);
    const double timeCodeSeconds = (static_cast<double>(lastGop.Frames(24)) + 7) / 24.0;
    std::printf("long run: %lld pictures, %zu groups, last time code %02d:%02d:%02d.%02d, %.3f s of video, "
                "file %zu bytes\n",
                pictures, gops.size(), lastGop.Hours, lastGop.Minutes, lastGop.Seconds, lastGop.Pictures,
                timeCodeSeconds, bytes.size());
    if (ticks == kTicks) {
        EXPECT_GE(lastGop.Hours, 2);
    }

    if (rel::HaveFfprobe()) {
        // The demuxer's count and time stamps of the pictures.
        const rel::TRun packets = rel::Run("ffprobe -v error -f mpegvideo -select_streams v:0 -show_entries "
                                           "packet=dts_time,duration_time -of csv=p=0 '" + file + "' 2>&1 | "
                                           "awk -F, '{n++; d=$1; l=$2} END{print n, d, l}'");
        ASSERT_EQ(packets.Code(), 0) << packets.Out;
        long long n = -1;
        double lastDts = -1, lastDuration = -1;
        ASSERT_EQ(std::sscanf(packets.Out.c_str(), "%lld %lf %lf", &n, &lastDts, &lastDuration), 3) << packets.Out;
        EXPECT_EQ(n, pictures);
        EXPECT_NEAR(lastDts + lastDuration, timeCodeSeconds, 0.25 / 24);
        std::printf("long run: ffprobe reports %lld pictures, the last at %.3f s, %.3f s in all\n", n, lastDts,
                    lastDts + lastDuration);

        // Every picture decoded, without an error.
        const auto t1 = std::chrono::steady_clock::now();
        const rel::TRun decode = rel::Run("ffmpeg -nostdin -v error -stats -f mpegvideo -i '" + file +
                                          "' -f null - 2>&1 | tr '\\r' '\\n'");
        ASSERT_EQ(decode.Code(), 0);
        std::string errors, stats;
        std::size_t from = 0;
        while (from < decode.Out.size()) {
            std::size_t to = decode.Out.find('\n', from);
            if (to == std::string::npos) to = decode.Out.size();
            const std::string line = decode.Out.substr(from, to - from);
            if (line.rfind("frame=", 0) == 0) stats = line;
            else if (!line.empty()) errors += line + "\n";
            from = to + 1;
        }
        EXPECT_EQ(errors, "") << "the decoder reported errors";
        long long decoded = -1;
        ASSERT_EQ(std::sscanf(stats.c_str(), "frame=%lld", &decoded), 1) << stats;
        EXPECT_EQ(decoded, pictures);
        std::printf("long run: ffmpeg decoded %lld pictures (%s) in %.1f s\n", decoded, stats.c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
