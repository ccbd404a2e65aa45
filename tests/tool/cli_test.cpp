// Runs the mpeg1enc binary: exit codes, messages, and the rule that a failed
// run neither creates nor replaces its output and leaves no temporary behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bmpmake.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const Bytes& data) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes Bmp24(int w, int h) {
    bmpmake::TSpec s;
    s.Width = w, s.Height = h;
    return bmpmake::Make(s);
}

// The same pixels as Bmp24, as a top-down 32-bit V5 file with bit fields.
Bytes Bmp32(int w, int h) {
    bmpmake::TSpec s;
    s.Width = w, s.Height = -h, s.HeaderSize = 124, s.BitCount = 32, s.Compression = 3;
    return bmpmake::Make(s);
}

// The same pixels again as raw blue-green-red frames.
Bytes RawFrame(int w, int h) {
    Bytes b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = bmpmake::Pattern(x, y);
            b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
        }
    return b;
}

int CountPictures(const Bytes& s) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0) ++n;
    return n;
}

const Bytes OldOut = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e', '\n'};

class Cli : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mpeg1enc-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
    }
    void TearDown() override { fs::remove_all(Dir); }

    // Runs the tool in Dir with the arguments (no shell quoting needed for
    // the names used here); fills Err with standard error.
    int Run(const std::string& args, const std::string& stdinFile = "/dev/null") {
        const std::string cmd = "cd '" + Dir.string() + "' && '" MPEG1ENC "' " + args + " <" + stdinFile +
                                " >stdout.txt 2>stderr.txt";
        const int status = std::system(cmd.c_str());
        const Bytes err = ReadAll(Dir / "stderr.txt");
        const Bytes out = ReadAll(Dir / "stdout.txt");
        Err.assign(err.begin(), err.end());
        Out.assign(out.begin(), out.end());
        fs::remove(Dir / "stderr.txt");
        fs::remove(Dir / "stdout.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(Dir)) names.insert(fs::relative(e.path(), Dir).string());
        return names;
    }

    void Inputs() {
        WriteAll(Dir / "a.bmp", Bmp24(20, 18));
        WriteAll(Dir / "a32.bmp", Bmp32(20, 18));
        WriteAll(Dir / "b.bmp", Bmp24(20, 18));
        WriteAll(Dir / "small.bmp", Bmp24(16, 18));
        auto c = Bmp24(20, 18);
        c.resize(c.size() - 1);
        WriteAll(Dir / "cut.bmp", c);
        bmpmake::TSpec s;
        s.BitCount = 8;
        WriteAll(Dir / "bad.bmp", bmpmake::Make(s));
        Bytes raw = RawFrame(4, 4);
        WriteAll(Dir / "one.raw", raw);
        raw.resize(raw.size() + 5);
        WriteAll(Dir / "partial.raw", raw);
        WriteAll(Dir / "empty.raw", {});
        fs::create_directory(Dir / "sub");
        WriteAll(Dir / "out.mpg", OldOut);
    }

    fs::path Dir;
    std::string Err, Out;
};

struct TFailure {
    const char* Args;
    int Status;
    const char* Message;  // expected in the first line of standard error
};

const TFailure Failures[] = {
    // Wrong usage: status 2 and a usage line.
    {"", 2, "no output file"},
    {"a.bmp", 2, "no output file"},
    {"-o out.mpg", 2, "no input images"},
    {"-o", 2, "option -o needs a value"},
    {"-x -o out.mpg a.bmp", 2, "unknown option -x"},
    {"-q fifteen -o out.mpg a.bmp", 2, "bad scale: fifteen"},
    {"-q 15x -o out.mpg a.bmp", 2, "bad scale: 15x"},
    {"-r 256 -o out.mpg a.bmp", 2, "bad rate index: 256"},
    {"-k -1 -o out.mpg a.bmp", 2, "bad repeat count: -1"},
    {"--raw 4 -o out.mpg one.raw", 2, "bad raw size: 4"},
    {"--raw 4x0 -o out.mpg one.raw", 2, "bad raw size: 4x0"},
    {"--raw x4 -o out.mpg one.raw", 2, "bad raw size: x4"},
    {"--raw 4x4 -o out.mpg", 2, "--raw takes exactly one input"},
    {"--raw 4x4 -o out.mpg one.raw one.raw", 2, "--raw takes exactly one input"},
    {"--demo -o out.mpg a.bmp", 2, "--demo takes no input files"},
    {"--demo --raw 4x4 -o out.mpg", 2, "exclude each other"},
    // Failures: status 1, one message naming the file or the encoder's text.
    {"-o out.mpg missing.bmp", 1, "missing.bmp: cannot open: No such file or directory"},
    {"-o out.mpg bad.bmp", 1, "bad.bmp: unsupported bit depth 8"},
    {"-o out.mpg a.bmp b.bmp cut.bmp", 1, "cut.bmp: truncated pixel data"},
    {"-o out.mpg a.bmp small.bmp", 1, "small.bmp: Corvexa: Bitmap has different size"},
    {"-q 0 -o out.mpg a.bmp", 1, "Corvexa initialization failed. Check the input parameters."},
    {"-q 32 -o out.mpg a.bmp", 1, "Corvexa initialization failed. Check the input parameters."},
    {"-r 8 -o out.mpg a.bmp", 1, "Corvexa initialization failed. Check the input parameters."},
    {"--raw 4096x16 -o out.mpg one.raw", 1, "Corvexa initialization failed. Check the input parameters."},
    {"--raw 4x4 -o out.mpg partial.raw", 1, "partial.raw: trailing partial frame (5 of 48 bytes)"},
    {"--raw 4x4 -o out.mpg empty.raw", 1, "empty.raw: no frames"},
    {"--raw 4x4 -o out.mpg missing.raw", 1, "missing.raw: cannot open"},
    {"--raw 4x4 -o out.mpg -", 1, "standard input: no frames"},
    {"-o sub a.bmp", 1, "sub: cannot write"},
    {"-o nodir/out.mpg a.bmp", 1, "out.mpg: cannot create a file in nodir/"},
};

TEST_F(Cli, FailuresReportOnceAndLeaveTheOutputAlone) {
    Inputs();
    const auto before = Listing();
    for (const TFailure& f : Failures) {
        SCOPED_TRACE(std::string("mpeg1enc ") + f.Args);
        EXPECT_EQ(Run(f.Args), f.Status);
        EXPECT_EQ(Err.rfind("mpeg1enc: ", 0), 0u) << Err;
        const std::string first = Err.substr(0, Err.find('\n'));
        EXPECT_NE(first.find(f.Message), std::string::npos) << Err;
        EXPECT_EQ(Err.find('\r'), std::string::npos);
        if (f.Status == 2) {
            EXPECT_NE(Err.find("\nusage: mpeg1enc"), std::string::npos) << Err;
        } else {
            EXPECT_EQ(Err.size(), first.size() + 1) << "more than one line: " << Err;
        }
        EXPECT_TRUE(Out.empty()) << Out;
        EXPECT_EQ(ReadAll(Dir / "out.mpg"), OldOut);
        EXPECT_EQ(Listing(), before);  // no temporary left, nothing created
    }
}

// Raw frames of several pictures, read ahead while earlier ones are coded:
// rows a multiple of 4 bytes long (read straight into the picture) and padded
// ones (copied row by row) give what the same pictures as BMP files give.
TEST_F(Cli, RawFramesMatchTheSamePicturesAsFiles) {
    for (const int w : {7, 8, 33}) {
        const int h = 5;
        Bytes raw;
        std::string bmps;
        for (int f = 0; f < 5; ++f) {
            Bytes frame = RawFrame(w, h);
            for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::uint8_t(frame[i] + 37 * f + i % 11);
            raw.insert(raw.end(), frame.begin(), frame.end());
            // The same pixels as a bottom-up 24-bit file.
            bmpmake::TSpec spec;
            spec.Width = w, spec.Height = h;
            spec.Pixels = frame.data();
            const Bytes bmp = bmpmake::Make(spec);
            const std::string name = "f" + std::to_string(f) + ".bmp";
            WriteAll(Dir / name, bmp);
            bmps += " " + name;
        }
        WriteAll(Dir / "frames.raw", raw);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        ASSERT_EQ(Run("-k 2 -o files.mpg" + bmps), 0) << Err;
        ASSERT_EQ(Run("-k 2 --raw " + size + " -o raw.mpg frames.raw"), 0) << Err;
        ASSERT_EQ(Run("-k 2 --raw " + size + " -o pipe.mpg -", (Dir / "frames.raw").string()), 0) << Err;
        const Bytes files = ReadAll(Dir / "files.mpg");
        EXPECT_EQ(CountPictures(files), 5 * 3) << w;
        EXPECT_EQ(ReadAll(Dir / "raw.mpg"), files) << w;
        EXPECT_EQ(ReadAll(Dir / "pipe.mpg"), files) << w;
    }
}

// A write that fails (here: over the file size limit, with its signal ignored)
// ends the run with the error even while the input pipe stays open and idle:
// the reading thread must not hold the program.
TEST_F(Cli, AWriteErrorEndsTheRunWhileTheInputStaysOpen) {
    Bytes raw(320 * 240 * 3);  // one frame: the reader then waits on the pipe for the next
    std::uint32_t seed = 7;
    for (std::uint8_t& b : raw) b = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    WriteAll(Dir / "noise.raw", raw);
    {
        std::ofstream script(Dir / "run.sh");
        script << "cd '" << Dir.string() << "' && mkfifo in && trap '' XFSZ && ulimit -f 64 || exit 99\n"
               << "(cat noise.raw; exec sleep 60) >in &\n"
               << "w=$!\n"
               << "timeout 30 '" MPEG1ENC "' -q 1 -k 0 --raw 320x240 -o out.mpg - <in 2>stderr.txt\n"
               << "rc=$?\n"
               << "kill $w\n"
               << "exit $rc\n";
    }
    const int status = std::system(("bash '" + (Dir / "run.sh").string() + "' </dev/null >/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "124: still running when the input was closed";
    const Bytes err = ReadAll(Dir / "stderr.txt");
    EXPECT_EQ(std::string(err.begin(), err.end()).rfind("mpeg1enc: Stream write error", 0), 0u)
        << std::string(err.begin(), err.end());
    EXPECT_FALSE(fs::exists(Dir / "out.mpg"));
    fs::remove(Dir / "in");
    fs::remove(Dir / "stderr.txt");
    fs::remove(Dir / "run.sh");
    EXPECT_EQ(Listing(), (std::set<std::string>{"noise.raw"})) << "temporary file left";
}

TEST_F(Cli, HelpGoesToStandardOutput) {
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_EQ(Out.rfind("usage: mpeg1enc", 0), 0u) << Out;
    EXPECT_TRUE(Err.empty());
}

TEST_F(Cli, AllInputFormsGiveTheSameStream) {
    Inputs();
    Bytes two = RawFrame(20, 18);
    two.insert(two.end(), two.begin(), two.end());
    WriteAll(Dir / "two.raw", two);
    ASSERT_EQ(Run("-o out.mpg a.bmp b.bmp"), 0) << Err;
    EXPECT_TRUE(Err.empty() && Out.empty()) << Err << Out;
    const Bytes fromBmp = ReadAll(Dir / "out.mpg");  // replaced the old file
    ASSERT_GT(fromBmp.size(), 20u);
    EXPECT_EQ(CountPictures(fromBmp), 2 * 7);
    // Sequence header: 20 x 18 pixels, picture_rate 2.
    const Bytes head = {0x00, 0x00, 0x01, 0xB3, 0x01, 0x40, 0x12, 0x12};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), fromBmp.begin()));

    ASSERT_EQ(Run("-o out32.mpg a32.bmp a32.bmp"), 0) << Err;
    EXPECT_EQ(ReadAll(Dir / "out32.mpg"), fromBmp);
    ASSERT_EQ(Run("--raw 20x18 -o raw.mpg two.raw"), 0) << Err;
    EXPECT_EQ(ReadAll(Dir / "raw.mpg"), fromBmp);
    ASSERT_EQ(Run("--raw 20x18 -o stdin.mpg -", (Dir / "two.raw").string()), 0) << Err;
    EXPECT_EQ(ReadAll(Dir / "stdin.mpg"), fromBmp);
    EXPECT_TRUE(Err.empty());

    // The created file gets the mode of an ordinary new file.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(Dir / "raw.mpg").permissions(), fs::perms(0666 & ~mask));
}

TEST_F(Cli, OptionsReachTheEncoder) {
    Inputs();
    ASSERT_EQ(Run("-k 2 -q 31 -r 4 -o out.mpg a.bmp b.bmp a.bmp"), 0) << Err;
    const Bytes s = ReadAll(Dir / "out.mpg");
    EXPECT_EQ(CountPictures(s), 3 * 3);
    ASSERT_GT(s.size(), 7u);
    EXPECT_EQ(s[7] & 15, 5);  // picture_rate = rate index + 1
    // Slice header after the first picture header: quantizer_scale in its top 5 bits.
    ASSERT_EQ(Run("-k 0 -q 31 -o q31.mpg a.bmp"), 0) << Err;
    ASSERT_EQ(Run("-k 0 -q 3 -o q3.mpg a.bmp"), 0) << Err;
    const Bytes q31 = ReadAll(Dir / "q31.mpg"), q3 = ReadAll(Dir / "q3.mpg");
    ASSERT_GT(q31.size(), 33u);
    EXPECT_EQ(q31[32] >> 3, 31);
    EXPECT_EQ(q3[32] >> 3, 3);
    EXPECT_LT(q31.size(), q3.size());
}

TEST_F(Cli, DemoWritesSixteenFramesWithRepeats) {
    ASSERT_EQ(Run("--demo -o demo.mpg"), 0) << Err;
    EXPECT_TRUE(Err.empty());
    const Bytes s = ReadAll(Dir / "demo.mpg");
    EXPECT_EQ(CountPictures(s), 16 * 7);
    const Bytes head = {0x00, 0x00, 0x01, 0xB3, 0x28, 0x01, 0x68};  // 640 x 360
    EXPECT_TRUE(std::equal(head.begin(), head.end(), s.begin()));
}

}  // namespace
