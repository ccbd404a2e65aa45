// Helpers of the reliability tests: start codes in a stream, ffprobe on a
// file, resident memory, and a headless recorder in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "forms.h"
#include "headless.h"
#include "startup.h"

namespace rel {

// Output and exit status of a shell command (only ever our own fixed commands
// on paths this test made).
struct TRun {
    std::string Out;
    int Status = -1;  // as from waitpid
    bool Exited() const { return Status != -1 && WIFEXITED(Status); }
    bool Crashed() const { return Status != -1 && WIFSIGNALED(Status); }
    int Code() const { return Exited() ? WEXITSTATUS(Status) : -1; }
};

inline TRun Run(const std::string& command) {
    TRun r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), p)) r.Out += buf.data();
    r.Status = pclose(p);
    return r;
}

inline bool HaveFfprobe() { return Run("command -v ffprobe >/dev/null 2>&1").Code() == 0; }

// Pictures ffprobe decodes from an elementary stream (-1 when it reports none),
// with the run itself for its status.
struct TProbe {
    TRun Run;
    long Frames = -1;
};

inline TProbe ProbeFrames(const std::string& file) {
    TProbe p;
    p.Run = Run("ffprobe -v error -f mpegvideo -count_frames -select_streams v:0 -show_entries "
                "stream=nb_read_frames -of csv=p=0 '" + file + "' 2>/dev/null");
    try {
        p.Frames = std::stol(p.Run.Out);
    } catch (...) {
    }
    return p;
}

inline std::vector<std::uint8_t> ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Offsets of the start codes 00 00 01 code.
inline std::vector<std::size_t> StartCodes(const std::vector<std::uint8_t>& b, std::uint8_t code) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) at.push_back(i);
    return at;
}

// Resident set of this process in bytes.
inline long long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

inline std::string TempDir(const char* tag) {
    std::string pattern = std::string("/tmp/msv-") + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return buf.data();
}

// The recorder as main.cpp starts it, on the headless backend, its executable
// in dir. Start and Stop hover the face first, as a user's mouse does.
class THeadlessRecorder {
public:
    explicit THeadlessRecorder(const std::string& dir) {
        hl.Exe = dir + "/mevascreenvideo";
        vcl::SetBackend(&hl);
        app = StartProgram();
        Form1->Show();
        win = hl.FindWindow("Meva Screen Video 1.0");
    }
    ~THeadlessRecorder() {
        app.reset();
        vcl::SetBackend(nullptr);
    }
    void Start() {
        hl.MoveTo(win, 240, 110);
        hl.MoveTo(win, 60, 64);
        hl.Click(win, 60, 64);
    }
    void Stop() {
        vcl::Application->Restore();
        hl.MoveTo(win, 60, 64);
        hl.Click(win, 60, 64);
    }
    // The time stamp that the recording's file is named after.
    std::string FileName() const { return std::filesystem::path(hl.Exe).parent_path() / "20240131235959123.mpg"; }

    vcl::THeadlessBackend hl;
    std::unique_ptr<vcl::TApplication> app;
    vcl::THeadlessWindow* win = nullptr;
};

}  // namespace rel
