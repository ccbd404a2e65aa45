// Figures, not a timed test: the recorder's tick (grab, cursor, 24 bits, one
// intra picture and six repeats) under Wine on a 1280x720 and a 1920x1080
// screen, and the size of the .exe. Printed and written to shots/wine-tick.txt;
// the test only checks that the figures came out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "wine_session.h"

namespace {

TEST(WineTick, FiguresOnTwoScreenSizes) {
    ASSERT_EQ(access(MSV_PROBE, R_OK), 0) << MSV_PROBE << " is missing: build the Windows preset first";
    ASSERT_EQ(access(MSV_EXE, R_OK), 0) << MSV_EXE << " is missing: build the Windows preset first";
    std::string report = "MevaScreenVideo.exe " + std::to_string(std::filesystem::file_size(MSV_EXE)) + " bytes\n";
    for (auto size : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        wine::Session s;
        ASSERT_TRUE(s.Start(size.first, size.second)) << s.Why();
        std::string out = s.Dir() + "/tick.txt";
        wine::Result r = s.Sh(std::string(MSV_WINE) + " '" + MSV_PROBE + "' tick '" + wine::WinPath(out) + "' 16", 180);
        ASSERT_EQ(r.Status, 0) << r.Output << wine::ReadFile(out + ".error");
        std::string line = wine::ReadFile(out);
        std::string want = "screen " + std::to_string(size.first) + "x" + std::to_string(size.second) + " ticks 16 ";
        ASSERT_EQ(line.rfind(want, 0), 0u) << line;
        report += line;
    }
    std::printf("%s", report.c_str());
    std::filesystem::create_directories(MSV_SHOTS_DIR);
    std::ofstream(std::string(MSV_SHOTS_DIR) + "/wine-tick.txt") << report;
}

}  // namespace
