// Figures, not a timed test: the recorder's tick (grab, cursor, 24 bits, one
// intra picture and six repeats) under Wine on a 1280x720 and a 1920x1080
// screen, and the size of the .exe. Printed and written to shots/wine-tick.txt;
// the test only checks that the figures came out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The .exe stands alone: it imports only DLLs that every Windows has, and it
// carries its icon, version 1.0.0.0 and a manifest that declares it DPI-aware.
TEST(WineExe, ImportsOnlySystemDllsAndCarriesIconVersionAndManifest) {
    ASSERT_EQ(access(MSV_EXE, R_OK), 0) << MSV_EXE << " is missing: build the Windows preset first";
    wine::Result dump = wine::Run(std::string(MSV_OBJDUMP) + " -p '" + MSV_EXE + "'", 60);
    ASSERT_EQ(dump.Status, 0) << dump.Output;
    const std::vector<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll",
                                             "shell32.dll",  "msvcrt.dll", "advapi32.dll"};
    std::istringstream in(dump.Output);
    std::string line;
    int dlls = 0;
    while (std::getline(in, line)) {
        std::size_t at = line.find("DLL Name: ");
        if (at == std::string::npos) continue;
        std::string dll = line.substr(at + 10);
        std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char ch) { return std::tolower(ch); });
        ++dlls;
        EXPECT_NE(std::find(system.begin(), system.end(), dll), system.end()) << "imports " << dll;
    }
    EXPECT_GE(dlls, 4);
    EXPECT_NE(dump.Output.find("(Windows GUI)"), std::string::npos);

    wine::Result rc = wine::Run(std::string(MSV_WINDRES) + " --input-format=coff -O rc -i '" + MSV_EXE + "'", 60);
    ASSERT_EQ(rc.Status, 0) << rc.Output;
    EXPECT_NE(rc.Output.find("FILEVERSION 1, 0, 0, 0"), std::string::npos);
    EXPECT_NE(rc.Output.find("\"FileVersion\", \"1.0.0.0\""), std::string::npos);
    EXPECT_NE(rc.Output.find("RT_GROUP_ICON"), std::string::npos);
    // The manifest is plain text in the resources.
    wine::Result strings = wine::Run("strings -e l '" + std::string(MSV_EXE) + "'; strings '" + MSV_EXE + "'", 60);
    EXPECT_NE(strings.Output.find("<dpiAware"), std::string::npos);
    EXPECT_NE(strings.Output.find("true/pm</dpiAware>"), std::string::npos);
    EXPECT_NE(strings.Output.find("PerMonitorV2"), std::string::npos);
}

}  // namespace
