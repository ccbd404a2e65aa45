// The real program run by the end-to-end tests: a copy of it in a folder of
// its own, started from another folder; the shell and the clock around it;
// and what ffprobe, ffmpeg and mpeg2dec make of its recordings.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

struct Run {
    int Code = -1;
    std::string Out;
};

inline Run Capture(const std::string& cmd) {
    Run r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Out.append(buf, n);
    r.Code = pclose(p);
    return r;
}

inline std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wall-clock milliseconds, as the names of the recordings count them.
inline long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline bool Poll(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class Program {
public:
    // A copy of program in bin/, started from another folder.
    Program(const fs::path& dir, const fs::path& program) : Dir(dir) {
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "cwd");
        Exe = dir / "bin" / "mevascreenvideo";
        fs::copy_file(program, Exe, fs::copy_options::overwrite_existing);
    }
    ~Program() {
        if (Pid > 0 && !Exited()) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }
    // unset: the variables the program starts without (on X11, none that
    // could lead it to a Wayland desktop).
    void Start(std::initializer_list<const char*> unset = {"WAYLAND_DISPLAY"}) {
        Pid = fork();
        if (Pid == 0) {
            if (chdir((Dir / "cwd").c_str()) != 0) _exit(126);
            int fd = open((Dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            dup2(fd, 1);
            // The program starts with the standard descriptors only, as from a
            // desktop's launcher: what its children hold beyond them is its own.
            close_range(3, ~0u, 0);
            for (const char* name : unset) unsetenv(name);
            execl(Exe.c_str(), "mevascreenvideo", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    bool Exited() {
        if (Code >= 0) return true;
        int st = 0;
        if (waitpid(Pid, &st, WNOHANG) == Pid) {
            Code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
        }
        return false;
    }
    std::vector<fs::path> Recordings() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(Dir / "bin"))
            if (e.path().extension() == ".mpg") out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string Errors() const { return ReadText(Dir / "stderr.txt"); }

    fs::path Dir, Exe;
    pid_t Pid = -1;
    int Code = -1;
};

struct Decoded {
    int W = 0, H = 0;
    std::string Types;  // one letter per picture: I or P
    std::vector<std::vector<std::uint8_t>> Intra;  // RGB of each intra picture
};

inline void CheckStream(const fs::path& file, int w, int h, Decoded& out) {
    const std::string f = "'" + file.string() + "'";
    // ffprobe: the size, and the kind of every picture.
    Run size = Capture("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + f + " 2>&1");
    EXPECT_EQ(size.Out, std::to_string(w) + "," + std::to_string(h) + "\n");
    Run types = Capture("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + f + " 2>&1");
    ASSERT_EQ(types.Code, 0) << types.Out;
    for (char c : types.Out)
        if (c == 'I' || c == 'P')
            out.Types += c;
        else
            ASSERT_TRUE(c == '\n' || c == ',' || c == ' ') << "ffprobe: " << types.Out;
    ASSERT_FALSE(out.Types.empty());
    ASSERT_EQ(out.Types.size() % 7, 0u) << out.Types;
    for (size_t i = 0; i < out.Types.size(); ++i)
        ASSERT_EQ(out.Types[i], i % 7 == 0 ? 'I' : 'P') << "picture " << i << " of " << out.Types;

    // ffmpeg decodes every picture without a word on its error output.
    const fs::path raw = file.parent_path() / (file.stem().string() + ".rgb");
    Run ff = Capture("ffmpeg -nostdin -v error -i " + f + " -f rawvideo -pix_fmt rgb24 -y '" + raw.string() +
                     "' 2>&1");
    EXPECT_EQ(ff.Code, 0);
    EXPECT_EQ(ff.Out, "") << "ffmpeg on " << file;
    const size_t frame = static_cast<size_t>(w) * h * 3;
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::uint8_t> buf(frame);
    for (size_t i = 0; i < out.Types.size(); ++i) {
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(frame)))
            << "ffmpeg gave fewer pictures than ffprobe counted";
        if (i % 7 == 0) out.Intra.push_back(buf);
    }
    in.close();
    fs::remove(raw);

    // mpeg2dec: its banner and its count, nothing else. libmpeg2 holds back
    // the last two pictures of a stream without an end code.
    Run m2 = Capture("mpeg2dec -o null " + f + " 2>&1 >/dev/null");
    EXPECT_EQ(m2.Code, 0);
    EXPECT_NE(m2.Out.find("\n" + std::to_string(out.Types.size() - 2) + " frames decoded in "), std::string::npos)
        << m2.Out;
    EXPECT_EQ(std::count(m2.Out.begin(), m2.Out.end(), '\n'), 3) << m2.Out;
    out.W = w;
    out.H = h;
}

// Luma PSNR of a decoded RGB picture, width pixels wide, against the picture
// it shows (at(x, y): its 0xRRGGBB there), over a rectangle.
template <class At>
double LumaPsnr(const std::vector<std::uint8_t>& rgb, int width, const At& at, int x0, int y0, int x1, int y1) {
    double se = 0;
    long n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            const std::uint32_t q = at(x, y);
            const double a = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            const double b = 0.299 * (q >> 16 & 0xFF) + 0.587 * (q >> 8 & 0xFF) + 0.114 * (q & 0xFF);
            se += (a - b) * (a - b);
            ++n;
        }
    const double mse = se / std::max(1L, n);
    return mse <= 1e-9 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// How a recording shows the pointer resting at (px, py): the intra picture
// closest to the screen with the pointer (with(x, y): its 0xRRGGBB), how
// close, and around the pointer how close that picture is to the screen
// with the pointer and to the same screen without it (without). The cursor
// is in the picture where the first is far above the second.
struct PointerSeen {
    size_t Index = 0;
    double Whole = 0, With = 0, Without = 0;  // luma PSNR, dB
};
template <class With, class Without>
PointerSeen SeePointer(const Decoded& d, int px, int py, const With& with, const Without& without) {
    PointerSeen s;
    for (size_t i = 0; i < d.Intra.size(); ++i) {
        const double p = LumaPsnr(d.Intra[i], d.W, with, 0, 0, d.W, d.H);
        if (p > s.Whole) s.Whole = p, s.Index = i;
    }
    if (d.Intra.empty()) return s;
    const int x0 = std::max(0, px - 4), y0 = std::max(0, py - 4);
    const int x1 = std::min(d.W, px + 20), y1 = std::min(d.H, py + 24);
    s.With = LumaPsnr(d.Intra[s.Index], d.W, with, x0, y0, x1, y1);
    s.Without = LumaPsnr(d.Intra[s.Index], d.W, without, x0, y0, x1, y1);
    return s;
}

// Local time in ms since the epoch of a recording's name (yyyymmddhhnnsszzz).
inline long long NameTime(const std::string& digits) {
    std::tm t{};
    t.tm_year = std::stoi(digits.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(digits.substr(4, 2)) - 1;
    t.tm_mday = std::stoi(digits.substr(6, 2));
    t.tm_hour = std::stoi(digits.substr(8, 2));
    t.tm_min = std::stoi(digits.substr(10, 2));
    t.tm_sec = std::stoi(digits.substr(12, 2));
    t.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&t)) * 1000 + std::stoi(digits.substr(14, 3));
}

}  // namespace e2e
