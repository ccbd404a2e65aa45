// A real full disk under a recording: a small tmpfs mounted for the test.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "relutil.h"

namespace {

TEST(DiskFull, RecordingGoesOnAndResumesWhenSpaceIsFreed) {
    const std::string dir = rel::TempDir("diskfull");
    ASSERT_FALSE(dir.empty());
    if (::mount("msv-diskfull", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0755") != 0) {
        const int err = errno;
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(err)
                     << "): the full-disk test needs root and mount permission";
    }
    struct TUnmount {
        std::string Dir;
        ~TUnmount() {
            ::umount2(Dir.c_str(), MNT_DETACH);
            std::filesystem::remove_all(Dir);
        }
    } unmount{dir};

    // Fill the disk up to 24 KB with a file that can be removed later.
    const std::string filler = dir + "/filler";
    {
        std::vector<std::uint8_t> block(4096, 0x55);
        std::FILE* f = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
        std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 24 * 1024);
    }

    long long fileSizeWhenFull = -1;
    {
        rel::THeadlessRecorder r(dir);
        r.hl.SetScreenSize(320, 240);  // one picture is several buffers
        r.Start();
        ASSERT_EQ(Recording, 1);
        ASSERT_TRUE(r.hl.Boxes.empty()) << r.hl.Boxes.front().Text;
        const std::string file = r.FileName();

        // Ticks until the disk is full: the first failing tick shows the error.
        int ticks = 0;
        while (r.hl.Boxes.empty() && ticks < 40) {
            r.hl.Advance(250);
            ++ticks;
        }
        ASSERT_FALSE(r.hl.Boxes.empty()) << "the disk never filled";
        EXPECT_EQ(r.hl.Boxes.front().Text, "Stream write error");
        EXPECT_EQ(r.hl.Boxes.front().Caption, "MevaScreenVideo1.0");
        fileSizeWhenFull = static_cast<long long>(std::filesystem::file_size(file));
        EXPECT_GT(fileSizeWhenFull, 0);
        EXPECT_EQ(fileSizeWhenFull % 4096, 0) << "a write that did not fit was taken back whole";

        // Later ticks try again, each with its own error; the recording goes on.
        for (int i = 0; i < 3; ++i) r.hl.Advance(250);
        EXPECT_EQ(r.hl.Boxes.size(), 4u);
        for (const auto& b : r.hl.Boxes) EXPECT_EQ(b.Text, "Stream write error");
        EXPECT_EQ(Recording, 1);
        EXPECT_TRUE(Form1->Timer1->Enabled());
        EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(file)), fileSizeWhenFull);

        // Space is freed: the file grows again, with no more errors.
        std::filesystem::remove(filler);
        for (int i = 0; i < 8; ++i) r.hl.Advance(250);
        EXPECT_EQ(r.hl.Boxes.size(), 4u);
        const auto grown = static_cast<long long>(std::filesystem::file_size(file));
        EXPECT_GT(grown, fileSizeWhenFull + 4096);
        r.Stop();
        EXPECT_EQ(Recording, 0);
        EXPECT_EQ(r.hl.Boxes.size(), 4u);

        const auto bytes = rel::ReadFile(file);
        const std::size_t pictures = rel::StartCodes(bytes, 0x00).size();
        std::printf("full disk: %d ticks until full at %lld bytes, 3 more ticks failed, after freeing space "
                    "the file grew to %zu bytes holding %zu pictures\n",
                    ticks, fileSizeWhenFull, bytes.size(), pictures);
        // Every tick that went through, and the I picture of the first failing
        // tick as far as it got before the disk filled.
        const std::size_t whole = 7u * static_cast<std::size_t>(ticks - 1) + 7u * 8;
        EXPECT_GE(pictures, whole);
        EXPECT_LE(pictures, whole + 1);
        if (rel::HaveFfprobe()) {
            const rel::TProbe p = rel::ProbeFrames(file);
            EXPECT_EQ(p.Run.Code(), 0);
            EXPECT_GE(p.Frames, static_cast<long>(whole)) << "only the cut picture may be dropped";
            std::printf("full disk: ffprobe decoded %ld pictures\n", p.Frames);
        }
    }
}

}  // namespace
