// Runs the mpeg1enc binary: exit codes, messages, and the rule that a failed
// run neither creates nor replaces its output and leaves no temporary behind;
// each input form against the others; the progress line on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bmpmake.h"
#include "mpeg.h"
#include "pngmake.h"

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

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A YUV4MPEG2 stream of the header line and the frames' planes.
Bytes Y4m(const std::string& header, const std::vector<Bytes>& frames) {
    Bytes s = Text(header + "\n");
    for (const Bytes& f : frames) s = Cat(Cat(s, Text("FRAME\n")), f);
    return s;
}

// A header as ffmpeg writes it for studio-range 4:2:0 at the given rate.
std::string Y4mHeader(int w, int h, const std::string& rate = "F24:1", const std::string& chroma = "C420jpeg") {
    return "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " " + rate + " Ip A1:1 " + chroma +
           " XYSCSS=420JPEG XCOLORRANGE=LIMITED";
}

// The 4:2:0 planes the encoder's own conversion makes of a bitmap: what
// the same picture given as YUV4MPEG2 must hold to be coded alike. An odd
// width or height gives the chrominance a last column or row of its own,
// which the encoder fills from its neighbour.
Bytes Planes(const TBitmap& bitmap) {
    TMpegImage image;
    image.LoadBitmap(&bitmap, bitmap.PixelFormat());
    const int w = bitmap.Width(), h = bitmap.Height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
    Bytes p;
    auto take = [&](const TImageBW& plane, int pw, int ph) {
        for (int y = 0; y < ph; ++y) {
            const std::uint8_t* row = plane.Data + std::size_t(y) * std::size_t(plane.Stride);
            p.insert(p.end(), row, row + pw);
        }
    };
    take(image.PlaneY, w, h);
    take(image.PlaneCb, cw, ch);
    take(image.PlaneCr, cw, ch);
    return p;
}

// Frame f of a sequence: the test pattern, shifted by f.
std::vector<std::uint8_t> FramePixels(int w, int h, int f) {
    std::vector<std::uint8_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = bmpmake::Pattern(x + 3 * f, y + f);
            px.insert(px.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
        }
    return px;
}

TBitmap ToBitmap(const std::vector<std::uint8_t>& bgr, int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* q = bgr.data() + 3 * (std::size_t(y) * w + x);
            b.SetPixel(x, y, std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8 | std::uint32_t(q[2]) << 16);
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

    // Every name in Dir with what it holds: a file's bytes, a link's target.
    std::map<std::string, Bytes> Contents() const {
        std::map<std::string, Bytes> all;
        for (const auto& e : fs::recursive_directory_iterator(Dir)) {
            const std::string name = e.path().lexically_relative(Dir).string();
            if (e.is_symlink()) {
                const std::string t = fs::read_symlink(e.path()).string();
                all[name] = Bytes(t.begin(), t.end());
            } else if (e.is_regular_file()) {
                all[name] = ReadAll(e.path());
            } else {
                all[name] = {};
            }
        }
        return all;
    }

    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(Dir)) names.insert(e.path().lexically_relative(Dir).string());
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
        bmpmake::TSpec wide;
        wide.Width = 4096, wide.Height = 1;
        WriteAll(Dir / "wide.bmp", bmpmake::Make(wide));

        WriteAll(Dir / "a.png", pngmake::Make({20, 18, PNG_COLOR_TYPE_RGB, 8, false, nullptr}));
        WriteAll(Dir / "a32.png", pngmake::Make({20, 18, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, nullptr}));
        WriteAll(Dir / "a7.png", pngmake::Make({20, 18, PNG_COLOR_TYPE_RGB, 8, true, nullptr}));
        WriteAll(Dir / "small.png", pngmake::Make({16, 18, PNG_COLOR_TYPE_RGB, 8, false, nullptr}));
        WriteAll(Dir / "wide.png", pngmake::Make({4096, 1, PNG_COLOR_TYPE_RGB, 8, false, nullptr}));
        WriteAll(Dir / "grey.png", pngmake::Make({20, 18, PNG_COLOR_TYPE_GRAY, 8, false, nullptr}));
        WriteAll(Dir / "palette.png", pngmake::Make({20, 18, PNG_COLOR_TYPE_PALETTE, 8, false, nullptr}));
        WriteAll(Dir / "deep.png", pngmake::Make({20, 18, PNG_COLOR_TYPE_RGB, 16, false, nullptr}));
        Bytes png = pngmake::Make({20, 18, PNG_COLOR_TYPE_RGB, 8, false, nullptr});
        png.resize(png.size() - 30);
        WriteAll(Dir / "cut.png", png);

        // 4 x 4 streams: 16 luminance and 2 x 4 chrominance bytes a frame.
        const Bytes frame(24, 100);
        const std::string head = "YUV4MPEG2 W4 H4 F25:1 Ip C420jpeg";
        WriteAll(Dir / "good.y4m", Y4m(head, {frame}));
        WriteAll(Dir / "y4m.bmp", Y4m(head, {frame}));
        WriteAll(Dir / "raw.y4m", RawFrame(4, 4));
        WriteAll(Dir / "empty.y4m", {});
        WriteAll(Dir / "headeronly.y4m", Text(head + "\n"));
        WriteAll(Dir / "noend.y4m", Text(head));
        WriteAll(Dir / "long.y4m", Text(head + " X" + std::string(5000, 'a') + "\n"));
        WriteAll(Dir / "badw.y4m", Y4m("YUV4MPEG2 W4x H4 F25:1", {frame}));
        WriteAll(Dir / "c422.y4m", Y4m(head + " C422", {frame}));
        WriteAll(Dir / "c10.y4m", Y4m(head + " C420p10", {frame}));
        WriteAll(Dir / "tff.y4m", Y4m("YUV4MPEG2 W4 H4 F25:1 It", {frame}));
        WriteAll(Dir / "big.y4m", Y4m("YUV4MPEG2 W4 H4096 F25:1", {frame}));
        WriteAll(Dir / "badframe.y4m", Cat(Y4m(head, {frame}), Cat(Text("FRAMX\n"), frame)));
        WriteAll(Dir / "frameonly.y4m", Cat(Y4m(head, {frame}), Text("FRAME")));
        WriteAll(Dir / "cutframe.y4m", Cat(Y4m(head, {frame}), Cat(Text("FRAME\n"), Bytes(10, 50))));
        WriteAll(Dir / "longframe.y4m", Cat(Y4m(head, {frame}), Text("FRAME X" + std::string(5000, 'a') + "\n")));
        WriteAll(Dir / "noratecut.y4m", Cat(Text("YUV4MPEG2 W4 H4\nFRAME\n"), Bytes(10, 50)));

        WriteAll(Dir / "notapicture.txt", Text("hello\n"));
        fs::create_hard_link(Dir / "a.bmp", Dir / "hard.bmp");
        fs::create_symlink("a.bmp", Dir / "link.bmp");
        Bytes rows = pngmake::Rows(20, 18);
        rows.insert(rows.end(), {0x78, 0x9C, 1, 2, 3});  // data past the end of the zlib stream
        WriteAll(Dir / "extra.png", pngmake::WithImageData(20, 18, rows));
        WriteAll(Dir / "text2g.png", pngmake::Inserted(pngmake::Make({20, 18, PNG_COLOR_TYPE_RGB, 8, false, nullptr}),
                                                       pngmake::Chunk("tEXt", {}, 0x80000000u)));
        WriteAll(Dir / "huge.png", pngmake::WithImageData(16384, 16384, pngmake::Rows(4, 1)));
        WriteAll(Dir / "long.png", pngmake::WithImageData(100000, 1, {}));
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
    // Values the encoder would refuse, named with their range before it is asked.
    {"-q 0 -o out.mpg a.bmp", 2, "bad scale: 0 (the scale is 1 to 31)"},
    {"-q 32 -o out.mpg a.bmp", 2, "bad scale: 32 (the scale is 1 to 31)"},
    {"-q -5 -o out.mpg a.bmp", 2, "bad scale: -5 (the scale is 1 to 31)"},
    {"-r 8 -o out.mpg a.bmp", 2, "bad rate index: 8 (the rate index is 0 to 7)"},
    {"-r -1 -o out.mpg a.bmp", 2, "bad rate index: -1 (the rate index is 0 to 7)"},
    {"-k 1000001 -o out.mpg a.bmp", 2, "bad repeat count: 1000001 (0 to 1000000)"},
    {"--raw 4096x16 -o out.mpg one.raw", 2, "bad raw size: 4096x16 (WIDTHxHEIGHT, each side 1 to 4095)"},
    {"--raw 5000x100 -o out.mpg one.raw", 2, "bad raw size: 5000x100 (WIDTHxHEIGHT, each side 1 to 4095)"},
    {"--raw 16x4096 -o out.mpg one.raw", 2, "bad raw size: 16x4096 (WIDTHxHEIGHT, each side 1 to 4095)"},
    {"-o out.mpg a.bmp good.y4m", 2, "a YUV4MPEG2 input (.y4m or -) must be the only input"},
    {"-o out.mpg good.y4m good.y4m", 2, "a YUV4MPEG2 input (.y4m or -) must be the only input"},
    {"-o out.mpg - a.bmp", 2, "a YUV4MPEG2 input (.y4m or -) must be the only input"},
    // Failures: status 1, one message naming the file or the encoder's text.
    {"-o out.mpg missing.bmp", 1, "missing.bmp: cannot open: No such file or directory"},
    {"-o out.mpg bad.bmp", 1, "bad.bmp: unsupported bit depth 8"},
    {"-o out.mpg a.bmp b.bmp cut.bmp", 1, "cut.bmp: truncated pixel data"},
    {"-o out.mpg a.bmp small.bmp", 1, "small.bmp: picture size 16 x 18 differs from 20 x 18, the size of the first, a.bmp"},
    {"-o out.mpg a.bmp notapicture.txt", 1, "notapicture.txt: not a BMP or PNG file (its first bytes are neither)"},
    {"-o out.mpg empty.raw", 1, "empty.raw: not a BMP or PNG file (it is empty)"},
    {"-o out.mpg /dev/zero", 1, "/dev/zero: not a picture file (a character device)"},
    {"-o out.mpg sub", 1, "sub: not a picture file (a directory)"},
    // The output is one of the inputs, under its own name or another.
    {"-o a.bmp a.bmp", 2, "a.bmp is the input a.bmp (the same file); the stream would replace it"},
    {"-o b.bmp a.bmp b.bmp", 2, "b.bmp is the input b.bmp (the same file)"},
    {"-o hard.bmp a.bmp", 2, "hard.bmp is the input a.bmp (the same file)"},
    {"-o link.bmp b.bmp a.bmp", 2, "link.bmp is the input a.bmp (the same file)"},
    {"-o ./sub/../a.bmp a.bmp", 2, "./sub/../a.bmp is the input a.bmp (the same file)"},
    {"-o good.y4m good.y4m", 2, "good.y4m is the input good.y4m (the same file)"},
    {"--raw 4x4 -o one.raw one.raw", 2, "one.raw is the input one.raw (the same file)"},
    {"--raw 4x4 -o out.mpg partial.raw", 1, "partial.raw: trailing partial frame (5 of 48 bytes)"},
    {"--raw 4x4 -o out.mpg empty.raw", 1, "empty.raw: no frames"},
    {"--raw 4x4 -o out.mpg missing.raw", 1, "missing.raw: cannot open"},
    {"--raw 4x4 -o out.mpg -", 1, "standard input: no frames"},
    {"-o out.mpg wide.bmp", 1, "wide.bmp: picture size 4096 x 1 is out of range (each side 1 to 4095)"},
    {"-o out.mpg a.bmp y4m.bmp", 1, "y4m.bmp: a YUV4MPEG2 stream; name it .y4m"},
    // PNG files: the kinds refused, damage, the size rule.
    {"-o out.mpg grey.png", 1, "grey.png: greyscale PNG files are not supported (only 8-bit RGB and RGBA)"},
    {"-o out.mpg palette.png", 1, "palette.png: palette PNG files are not supported (only 8-bit RGB and RGBA)"},
    {"-o out.mpg deep.png", 1, "deep.png: 16-bit RGB PNG files are not supported (only 8-bit RGB and RGBA)"},
    {"-o out.mpg a.png cut.png", 1, "cut.png: damaged PNG file"},
    {"-o out.mpg a.bmp small.png", 1, "small.png: picture size 16 x 18 differs from 20 x 18, the size of the first, a.bmp"},
    {"-o out.mpg a.png extra.png", 1, "extra.png: damaged PNG file"},
    {"-o out.mpg text2g.png", 1, "text2g.png: damaged PNG file"},
    {"-o out.mpg huge.png", 1, "huge.png: picture size 16384 x 16384 is out of range (each side 1 to 4095)"},
    {"-o out.mpg long.png", 1, "long.png: picture size 100000 x 1 is out of range (each side 1 to 4095)"},
    {"-o out.mpg wide.png", 1, "wide.png: picture size 4096 x 1 is out of range (each side 1 to 4095)"},
    // YUV4MPEG2 streams: damaged or unsupported headers and frames.
    {"-o out.mpg raw.y4m", 1, "raw.y4m: not a YUV4MPEG2 stream (it does not start with \"YUV4MPEG2 \"); raw frames need --raw"},
    {"-o out.mpg - ", 1, "standard input: empty input (no YUV4MPEG2 stream header)"},
    {"-o out.mpg empty.y4m", 1, "empty.y4m: empty input (no YUV4MPEG2 stream header)"},
    {"-o out.mpg headeronly.y4m", 1, "headeronly.y4m: no frames (a stream header only)"},
    {"-o out.mpg noend.y4m", 1, "noend.y4m: damaged stream header (the input ends inside it)"},
    {"-o out.mpg long.y4m", 1, "long.y4m: damaged stream header (no line end within 4096 bytes)"},
    {"-o out.mpg badw.y4m", 1, "badw.y4m: damaged stream header: bad width W4x"},
    {"-o out.mpg c422.y4m", 1, "c422.y4m: colour space C422 is not supported (only 8-bit 4:2:0"},
    {"-o out.mpg c10.y4m", 1, "c10.y4m: colour space C420p10 is not supported"},
    {"-o out.mpg tff.y4m", 1, "tff.y4m: interlaced pictures (It, top field first) are not supported"},
    {"-o out.mpg big.y4m", 1, "big.y4m: picture size 4 x 4096 is out of range (each side 1 to 4095)"},
    {"-o out.mpg badframe.y4m", 1, "badframe.y4m: frame 2: damaged frame header (no \"FRAME\" line)"},
    {"-o out.mpg frameonly.y4m", 1, "frameonly.y4m: frame 2: damaged frame header (the input ends inside it)"},
    {"-o out.mpg longframe.y4m", 1, "longframe.y4m: frame 2: damaged frame header (no line end within 4096 bytes)"},
    // A note the run would give (no rate) is not shown when it fails: one line.
    {"-o out.mpg noratecut.y4m", 1, "noratecut.y4m: frame 1 cut short (10 of 24 bytes)"},
    {"-o out.mpg cutframe.y4m", 1, "cutframe.y4m: frame 2 cut short (10 of 24 bytes)"},
    {"-o out.mpg missing.y4m", 1, "missing.y4m: cannot open: No such file or directory"},
    {"-o sub a.bmp", 1, "sub: cannot write"},
    {"-o nodir/out.mpg a.bmp", 1, "out.mpg: cannot create a file in nodir/"},
};

TEST_F(Cli, FailuresReportOnceAndLeaveTheOutputAlone) {
    Inputs();
    const auto before = Contents();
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
        EXPECT_TRUE(Contents() == before) << "a file changed, or a temporary was left";
    }
}

// Where OUT is not a plain new or old file: a symbolic link's target gets
// the stream and the link stays; standard output, a FIFO and a device are
// written straight through and never replaced. Each gives the bytes a plain
// file gets.
TEST_F(Cli, OutputThroughLinksPipesAndDevices) {
    WriteAll(Dir / "a.bmp", Bmp24(20, 18));
    ASSERT_EQ(Run("-o plain.mpg a.bmp a.bmp"), 0) << Err;
    const Bytes plain = ReadAll(Dir / "plain.mpg");
    ASSERT_GT(plain.size(), 100u);

    fs::create_directory(Dir / "d");
    WriteAll(Dir / "d/old.mpg", OldOut);
    fs::create_symlink("old.mpg", Dir / "d/link.mpg");         // relative to its own directory
    fs::create_symlink("d/link.mpg", Dir / "chain.mpg");       // a link to a link
    fs::create_symlink("d/new.mpg", Dir / "dangling.mpg");     // to nothing yet
    for (const char* link : {"chain.mpg", "d/link.mpg", "dangling.mpg"}) {
        SCOPED_TRACE(link);
        ASSERT_EQ(Run(std::string("-o ") + link + " a.bmp a.bmp"), 0) << Err;
        EXPECT_TRUE(fs::is_symlink(Dir / link));
        EXPECT_EQ(ReadAll(Dir / link), plain);
    }
    EXPECT_EQ(ReadAll(Dir / "d/old.mpg"), plain);
    EXPECT_EQ(ReadAll(Dir / "d/new.mpg"), plain);
    EXPECT_EQ(Listing(), (std::set<std::string>{"a.bmp", "plain.mpg", "d", "d/old.mpg", "d/link.mpg", "d/new.mpg",
                                                "chain.mpg", "dangling.mpg"}));

    // Standard output, to a file and to a pipe.
    ASSERT_EQ(Run("-o - a.bmp a.bmp"), 0) << Err;
    EXPECT_TRUE(Out == std::string(plain.begin(), plain.end()));
    EXPECT_FALSE(fs::exists(Dir / "-"));
    const std::string piped = "cd '" + Dir.string() + "' && '" MPEG1ENC "' -o - a.bmp a.bmp | cat > piped.mpg";
    ASSERT_EQ(std::system(piped.c_str()), 0);
    EXPECT_EQ(ReadAll(Dir / "piped.mpg"), plain);

    // A FIFO, read by another process.
    ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0600), 0);
    const std::string reader = "cat '" + (Dir / "fifo").string() + "' > '" + (Dir / "fromfifo.mpg").string() + "' &";
    ASSERT_EQ(std::system(reader.c_str()), 0);
    ASSERT_EQ(Run("-o fifo a.bmp a.bmp"), 0) << Err;
    for (int i = 0; i < 100 && ReadAll(Dir / "fromfifo.mpg").size() < plain.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ReadAll(Dir / "fromfifo.mpg"), plain);
    EXPECT_EQ(fs::status(Dir / "fifo").type(), fs::file_type::fifo);

    // A character device stays one (as root it could be replaced).
    ASSERT_EQ(Run("-o /dev/null a.bmp a.bmp"), 0) << Err;
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

// A run that fails after part of the stream went straight out says so.
TEST_F(Cli, AFailureWrittenStraightThroughSaysTheOutputIsIncomplete) {
    // Enough pictures of noise that the first ones leave the encoder's buffer.
    std::vector<std::uint8_t> noise(3 * 64 * 64);
    std::uint32_t r = 1;
    for (auto& b : noise) b = std::uint8_t((r = r * 1103515245 + 12345) >> 16);
    bmpmake::TSpec s;
    s.Width = 64, s.Height = 64, s.Pixels = noise.data();
    WriteAll(Dir / "noise.bmp", bmpmake::Make(s));
    WriteAll(Dir / "bad.bmp", Text("BM"));
    ASSERT_EQ(Run("-q 1 -o - noise.bmp noise.bmp noise.bmp bad.bmp"), 1);
    EXPECT_GE(Out.size(), 4096u);
    EXPECT_EQ(Err, "mpeg1enc: bad.bmp: truncated file header; the stream written to standard output is incomplete\n");
    // Before anything went out, there is nothing to call incomplete.
    ASSERT_EQ(Run("-o - bad.bmp"), 1);
    EXPECT_TRUE(Out.empty());
    EXPECT_EQ(Err, "mpeg1enc: bad.bmp: truncated file header\n");
}

// An animated PNG codes its default picture, with one note that says so.
TEST_F(Cli, AnAnimatedPngGivesItsDefaultPictureAndANote) {
    const Bytes png = pngmake::Make({20, 18, PNG_COLOR_TYPE_RGB, 8, false, nullptr});
    WriteAll(Dir / "still.png", png);
    WriteAll(Dir / "anim.png", pngmake::Inserted(png, pngmake::Chunk("acTL", {0, 0, 0, 3, 0, 0, 0, 0})));
    ASSERT_EQ(Run("-o still.mpg still.png"), 0) << Err;
    EXPECT_TRUE(Err.empty()) << Err;
    ASSERT_EQ(Run("-o anim.mpg anim.png"), 0) << Err;
    EXPECT_EQ(Err, "mpeg1enc: note: anim.png: an animated PNG; its default picture is coded, the animation ignored\n");
    EXPECT_EQ(ReadAll(Dir / "anim.mpg"), ReadAll(Dir / "still.mpg"));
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

TEST_F(Cli, HelpAndVersionGoToStandardOutput) {
    EXPECT_EQ(Run("-h"), 0);
    const std::string help = Out;
    EXPECT_TRUE(Err.empty()) << Err;
    // Asked for anywhere, even after other options, and before any check of them.
    EXPECT_EQ(Run("-q 3 --help"), 0);
    EXPECT_EQ(Out, help);
    for (const char* item : {"usage: mpeg1enc", "IN.y4m|-", "IMAGE.png", "--raw WIDTHxHEIGHT", "--demo", "-q SCALE",
                             "1 (best) to 31", "-r RATE_INDEX", "0 to 7", "-k REPEATS", "--version", "Exit status"})
        EXPECT_NE(help.find(item), std::string::npos) << item;

    EXPECT_EQ(Run("--version"), 0);
    EXPECT_EQ(Out, "mpeg1enc " MSV_VERSION "\n");
    EXPECT_TRUE(std::regex_match(Out, std::regex("mpeg1enc [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << Out;
    EXPECT_TRUE(Err.empty()) << Err;
}

// The same pictures as BMP files, as PNG files of each kind taken, and mixed.
TEST_F(Cli, PngFilesGiveWhatTheSameBmpFilesGive) {
    Inputs();
    ASSERT_EQ(Run("-o bmp.mpg a.bmp b.bmp a.bmp"), 0) << Err;
    const Bytes fromBmp = ReadAll(Dir / "bmp.mpg");
    ASSERT_EQ(CountPictures(fromBmp), 3 * 7);
    for (const char* inputs : {"a.png a.png a.png", "a32.png a7.png a.png", "a.bmp a32.png b.bmp"}) {
        ASSERT_EQ(Run(std::string("-o png.mpg ") + inputs), 0) << Err;
        EXPECT_EQ(ReadAll(Dir / "png.mpg"), fromBmp) << inputs;
        EXPECT_TRUE(Err.empty()) << Err;
    }
}

// A YUV4MPEG2 stream holding the planes the encoder makes of some bitmaps is
// coded exactly as those bitmaps are: the samples go in unchanged, odd
// sizes keep their last chrominance column and row, and a stream of more
// than a second gets its group headers. Files and standard input alike, each
// 4:2:0 siting alike, nothing on standard error when it is no terminal.
TEST_F(Cli, Y4mGivesWhatTheSamePlanesFromBitmapsGive) {
    const int sizes[][2] = {{1, 1}, {1, 37}, {37, 1}, {7, 5}, {20, 18}, {33, 17}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<Bytes> planes;
        std::string bmps;
        for (int f = 0; f < 5; ++f) {
            const std::vector<std::uint8_t> px = FramePixels(w, h, f);
            planes.push_back(Planes(ToBitmap(px, w, h)));
            bmpmake::TSpec spec;
            spec.Width = w, spec.Height = h, spec.Pixels = px.data();
            const std::string name = "f" + std::to_string(f) + ".bmp";
            WriteAll(Dir / name, bmpmake::Make(spec));
            bmps += " " + name;
        }
        ASSERT_EQ(Run("-o bmp.mpg" + bmps), 0) << Err;
        const Bytes fromBmp = ReadAll(Dir / "bmp.mpg");
        ASSERT_EQ(CountPictures(fromBmp), 5 * 7);

        WriteAll(Dir / "in.y4m", Y4m(Y4mHeader(w, h), planes));
        ASSERT_EQ(Run("-k 6 -o y4m.mpg in.y4m"), 0) << Err;
        EXPECT_EQ(ReadAll(Dir / "y4m.mpg"), fromBmp);
        EXPECT_TRUE(Err.empty()) << Err;
        ASSERT_EQ(Run("-k 6 -o pipe.mpg -", (Dir / "in.y4m").string()), 0) << Err;
        EXPECT_EQ(ReadAll(Dir / "pipe.mpg"), fromBmp);
        EXPECT_TRUE(Err.empty()) << Err;
        for (const char* chroma : {"C420", "C420paldv", "C420mpeg2", "XNOCHROMATAG"}) {
            WriteAll(Dir / "in.Y4M", Y4m(Y4mHeader(w, h, "F24:1", chroma), planes));
            ASSERT_EQ(Run("-k 6 -o c.mpg in.Y4M"), 0) << Err;
            EXPECT_EQ(ReadAll(Dir / "c.mpg"), fromBmp) << chroma;
        }
        // A stream's frames are its pictures: no repeats unless asked.
        ASSERT_EQ(Run("-o own.mpg in.y4m"), 0) << Err;
        EXPECT_EQ(CountPictures(ReadAll(Dir / "own.mpg")), 5);

        // The last chrominance column and row of an odd size are coded, not
        // replaced by their neighbours: a change there changes the stream.
        if (w % 2 == 1 || h % 2 == 1) {
            const std::size_t cw = std::size_t(w + 1) / 2, ch = std::size_t(h + 1) / 2;
            std::vector<Bytes> changed = planes;
            std::uint8_t& cr = changed[0][std::size_t(w) * h + cw * ch + (ch - 1) * cw + (cw - 1)];
            cr = std::uint8_t(cr + 60);
            WriteAll(Dir / "edge.y4m", Y4m(Y4mHeader(w, h), changed));
            ASSERT_EQ(Run("-k 6 -o edge.mpg edge.y4m"), 0) << Err;
            EXPECT_NE(ReadAll(Dir / "edge.mpg"), fromBmp);
        }
    }
}

// Full-range samples are coded as the studio-range samples they stand for.
TEST_F(Cli, FullRangeY4mIsScaledToStudioRange) {
    const int w = 16, h = 18;
    const std::size_t luma = std::size_t(w) * h, bytes = luma + 2 * 8 * 9;
    std::vector<Bytes> full, studio;
    for (int f = 0; f < 2; ++f) {
        Bytes a(bytes), b(bytes);
        for (std::size_t i = 0; i < bytes; ++i) {
            a[i] = std::uint8_t((i * 7 + std::size_t(f) * 91) % 256);  // every value 0 to 255
            const double range = i < luma ? 219 : 224;
            b[i] = std::uint8_t(std::lround(16 + a[i] * range / 255));
        }
        full.push_back(a);
        studio.push_back(b);
    }
    const std::string head = "YUV4MPEG2 W16 H18 F25:1 Ip C420jpeg";
    WriteAll(Dir / "full.y4m", Y4m(head + " XCOLORRANGE=FULL", full));
    WriteAll(Dir / "studio.y4m", Y4m(head + " XCOLORRANGE=LIMITED", studio));
    WriteAll(Dir / "asis.y4m", Y4m(head, full));
    ASSERT_EQ(Run("-q 1 -o full.mpg full.y4m"), 0) << Err;
    ASSERT_EQ(Run("-q 1 -o studio.mpg studio.y4m"), 0) << Err;
    ASSERT_EQ(Run("-q 1 -o asis.mpg asis.y4m"), 0) << Err;
    EXPECT_EQ(ReadAll(Dir / "full.mpg"), ReadAll(Dir / "studio.mpg"));
    EXPECT_NE(ReadAll(Dir / "asis.mpg"), ReadAll(Dir / "studio.mpg"));  // no tag: taken as they are
}

struct TRateCase {
    const char* Tag;         // the F tag of the stream header, or "" for none
    const char* Option;      // extra options
    int PictureRate;         // the code the sequence header must carry
    const char* Note;        // expected on standard error, or nullptr for silence
};

const TRateCase RateCases[] = {
    {"F24000:1001", "", 1, nullptr},
    {"F24:1", "", 2, nullptr},
    {"F25:1", "", 3, nullptr},
    {"F30000:1001", "", 4, nullptr},
    {"F30:1", "", 5, nullptr},
    {"F50:1", "", 6, nullptr},
    {"F60000:1001", "", 7, nullptr},
    {"F60:1", "", 8, nullptr},
    {"F50:2", "", 3, nullptr},  // 25 written another way
    {"F15:1", "", 1, "frame rate 15 (F15:1) is none of the eight MPEG-1 picture rates; coding the nearest, 23.976 (rate index 0)"},
    {"F27:1", "", 3, "frame rate 27 (F27:1) is none of the eight MPEG-1 picture rates; coding the nearest, 25 (rate index 2)"},
    {"F28:1", "", 4, "coding the nearest, 29.97 (rate index 3)"},
    {"F120:1", "", 8, "coding the nearest, 60 (rate index 7)"},
    {"F2997:100", "", 4, "coding the nearest, 29.97 (rate index 3)"},
    {"F0:0", "", 2, "the stream header's frame rate is F0:0, unknown; coding 24 pictures a second (rate index 1)"},
    {"", "", 2, "no frame rate in the stream header; coding 24 pictures a second (rate index 1)"},
    // An explicit rate index wins, silently.
    {"F25:1", "-r 5 ", 6, nullptr},
    {"F15:1", "-r 0 ", 1, nullptr},
    {"", "-r 7 ", 8, nullptr},
};

TEST_F(Cli, Y4mFrameRateGivesTheRateIndex) {
    const Bytes frame(24, 90);
    for (const TRateCase& c : RateCases) {
        SCOPED_TRACE(std::string(c.Option) + c.Tag);
        WriteAll(Dir / "in.y4m", Y4m(std::string("YUV4MPEG2 W4 H4 ") + c.Tag, {frame, frame}));
        ASSERT_EQ(Run(std::string(c.Option) + "-o out.mpg in.y4m"), 0) << Err;
        const Bytes s = ReadAll(Dir / "out.mpg");
        ASSERT_GT(s.size(), 7u);
        EXPECT_EQ(s[7] & 15, c.PictureRate);
        if (c.Note) {
            EXPECT_EQ(Err.rfind("mpeg1enc: note: in.y4m: ", 0), 0u) << Err;
            EXPECT_NE(Err.find(c.Note), std::string::npos) << Err;
            EXPECT_EQ(std::count(Err.begin(), Err.end(), '\n'), 1) << Err;
        } else {
            EXPECT_TRUE(Err.empty()) << Err;
        }
    }
}

// Runs the tool in Dir with standard error (and output) on a terminal of
// its own; feed writes its standard input, or without feed the terminal is
// the standard input too. Returns the exit status and fills Screen with
// everything the terminal showed.
struct TTerminalRun {
    int Status = -1;
    std::string Screen;
};

TTerminalRun RunOnTerminal(const fs::path& dir, const std::string& args, const std::function<void(int)>& feed) {
    std::vector<std::string> words;
    std::istringstream split(args);
    for (std::string w; split >> w;) words.push_back(w);
    int in[2];
    if (pipe(in) != 0) return {};
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(MPEG1ENC)};
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        if (feed) dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execv(MPEG1ENC, argv.data());
        _exit(127);
    }
    close(in[0]);
    TTerminalRun r;
    if (pid < 0) {
        close(in[1]);
        return r;
    }
    // The terminal is read while the input is written, so that neither side waits on the other.
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) r.Screen.append(buf, std::size_t(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;  // EIO once the program has closed the terminal
        }
    });
    if (feed) feed(in[1]);
    close(in[1]);
    // A program that waits for ever (on the terminal, say) fails the test instead of hanging it.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    close(master);
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void WriteFd(int fd, const Bytes& b) {
    for (std::size_t done = 0; done < b.size();) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

// The figures the last progress line must show for a finished run.
std::string SizeText(std::size_t bytes) {
    char s[32];
    if (bytes < 1000000)
        std::snprintf(s, sizeof s, "%.1f kB", bytes / 1e3);
    else
        std::snprintf(s, sizeof s, "%.2f MB", bytes / 1e6);
    return s;
}

TEST_F(Cli, ProgressLineOnATerminalOnly) {
    // A short run: one line at the end, with the frames and the output's size.
    const TTerminalRun demo = RunOnTerminal(Dir, "--demo -o demo.mpg", [](int) {});
    ASSERT_EQ(demo.Status, 0) << demo.Screen;
    const std::size_t size = fs::file_size(Dir / "demo.mpg");
    const std::regex last("\rmpeg1enc: 16 frames, [0-9]+\\.[0-9] pictures/s, " + std::regex_replace(SizeText(size), std::regex("\\."), "\\.") + " *\r\n$");
    EXPECT_TRUE(std::regex_search(demo.Screen, last)) << demo.Screen;
    // The same run without a terminal says nothing and writes the same stream.
    ASSERT_EQ(Run("--demo -o quiet.mpg"), 0);
    EXPECT_TRUE(Err.empty()) << Err;
    EXPECT_EQ(ReadAll(Dir / "quiet.mpg"), ReadAll(Dir / "demo.mpg"));

    // A slow input: the line is redrawn in place while frames come in, each
    // time with at least as many frames, and ends with all of them.
    const int w = 64, h = 48;
    const Bytes frame(std::size_t(w) * h * 3 / 2, 128);
    const TTerminalRun slow = RunOnTerminal(Dir, "-o slow.mpg -", [&](int fd) {
        WriteFd(fd, Text(Y4mHeader(w, h) + "\n"));
        for (int f = 0; f < 12; ++f) {
            WriteFd(fd, Cat(Text("FRAME\n"), frame));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    ASSERT_EQ(slow.Status, 0) << slow.Screen;
    std::vector<long> counts;
    const std::regex line("\rmpeg1enc: ([0-9]+) frames, [0-9.]+ pictures/s, [0-9.]+ [km]?B");
    for (auto it = std::sregex_iterator(slow.Screen.begin(), slow.Screen.end(), line); it != std::sregex_iterator(); ++it)
        counts.push_back(std::stol((*it)[1]));
    ASSERT_GE(counts.size(), 3u) << slow.Screen;  // redrawn at least twice before the last
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << slow.Screen;
    EXPECT_EQ(counts.back(), 12) << slow.Screen;
    EXPECT_EQ(std::count(slow.Screen.begin(), slow.Screen.end(), '\n'), 1) << slow.Screen;  // one line, redrawn
    EXPECT_EQ(CountPictures(ReadAll(Dir / "slow.mpg")), 12);
}

// Standard input on a terminal is a forgotten pipe: said at once, not waited on.
// A stream is never meant for the screen.
TEST_F(Cli, AStreamToATerminalIsRefused) {
    const TTerminalRun r = RunOnTerminal(Dir, "--demo -o -", [](int) {});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Screen.find("mpeg1enc: standard output is a terminal; send the stream to a file or a pipe"),
              std::string::npos)
        << r.Screen;
    EXPECT_FALSE(fs::exists(Dir / "-"));
}

TEST_F(Cli, FramesFromATerminalAreRefused) {
    for (const char* args : {"-o out.mpg -", "--raw 4x4 -o out.mpg -"}) {
        const TTerminalRun r = RunOnTerminal(Dir, args, nullptr);
        EXPECT_EQ(r.Status, 1) << args;
        EXPECT_NE(r.Screen.find("mpeg1enc: standard input is a terminal; pipe the frames in"), std::string::npos)
            << r.Screen;
        EXPECT_FALSE(fs::exists(Dir / "out.mpg"));
    }
}

}  // namespace
