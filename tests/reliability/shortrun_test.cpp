// A short headless recording, also the program that valgrind runs: every
// tick's pictures in the file, every screen device context given back.
#include "relutil.h"
#include "screen.h"

namespace {

TEST(ShortRecording, TwentyTicksStartToStop) {
    const std::string dir = rel::TempDir("short");
    ASSERT_FALSE(dir.empty());
    {
        rel::THeadlessRecorder r(dir);
        r.hl.SetScreenSize(200, 120);
        r.Start();
        ASSERT_EQ(Recording, 1);
        for (int t = 0; t < 20; ++t) {
            r.hl.CursorAt = {t * 11 - 5, t * 7 - 5};  // in and partly out of the screen
            r.hl.Advance(250);
        }
        EXPECT_EQ(vcl::ScreenDCsInUse(), 0);
        r.Stop();
        EXPECT_TRUE(r.hl.Boxes.empty());
        const auto bytes = rel::ReadFile(r.FileName());
        EXPECT_EQ(rel::StartCodes(bytes, 0xB3).size(), 1u);
        EXPECT_EQ(rel::StartCodes(bytes, 0x00).size(), 140u);
        EXPECT_EQ(rel::StartCodes(bytes, 0xB8).size(), 1u + 16u);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
