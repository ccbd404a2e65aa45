// End to end: ImageMagick makes test pictures, mpeg1enc encodes them, and two
// independent decoders (ffmpeg and libmpeg2's mpeg2dec) must decode every
// stream silently, show the expected number of pictures, repeat each intra
// picture exactly in its skipped pictures, and come close to the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bmpread.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const fs::path& p) {
    const Bytes b = ReadAll(p);
    return std::string(b.begin(), b.end());
}

// The colour conversion a decoder's output is compared with, written out
// here on its own: BT.601 studio range, chrominance from the left pair of
// pixels of the upper row of each 2 x 2 square.
struct TPlanes {
    int W = 0, H = 0;
    std::vector<double> Y, Cb, Cr;  // W x H, and (W / 2) x (H / 2)
};

TPlanes SourcePlanes(const TBitmap& b) {
    TPlanes p;
    p.W = b.Width(), p.H = b.Height();
    for (int y = 0; y < p.H; ++y)
        for (int x = 0; x < p.W; ++x) {
            const std::uint32_t c = b.Pixel(x, y);
            const double r = c >> 16, g = (c >> 8) & 255, bl = c & 255;
            p.Y.push_back(16 + std::nearbyint(r * 33 / 128 + g * 649 / 1280 + bl * 121 / 1280));
        }
    for (int k = 0; k < p.H / 2; ++k)
        for (int i = 0; i < p.W / 2; ++i) {
            const std::uint32_t c0 = b.Pixel(2 * i, 2 * k), c1 = b.Pixel(2 * i + 1, 2 * k);
            const int r = (int(c0 >> 16) + int(c1 >> 16)) / 2, g = (int((c0 >> 8) & 255) + int((c1 >> 8) & 255)) / 2,
                      bl = (int(c0 & 255) + int(c1 & 255)) / 2;
            p.Cb.push_back(128 + (63 * bl - 21 * r - 42 * g) / 128);
            p.Cr.push_back(128 + (63 * r - 53 * g - 10 * bl) / 128);
        }
    return p;
}

// PSNR of a decoded plane (rows of stride bytes) against the source samples.
double Psnr(const std::vector<double>& source, int w, int h, const std::uint8_t* decoded, int stride) {
    if (w == 0 || h == 0) return 99;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = source[std::size_t(y) * w + x] - decoded[std::size_t(y) * stride + x];
            sum += d * d;
        }
    const double mse = sum / (double(w) * h);
    return mse == 0 ? 99 : std::min(99.0, 10 * std::log10(255.0 * 255.0 / mse));
}

int Sh(const std::string& cmd) {
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// PSNR that every decoded intra picture must reach, luminance and the worse
// chrominance plane, at quantiser scales 3 / 15 / 30: the lowest measured over
// all frames (ffmpeg's decoding) less about 1 dB. Pictures a few pixels wide
// get the source resized to them, which leaves mostly fine detail: they have
// their own, lower floors.
struct TFloors {
    double Y[3];
    double C[3];
};

struct TContent {
    const char* Name;
    const char* Make;  // ImageMagick arguments making a W x H picture; %W and %H stand for the size
    TFloors Small;     // narrower than 1000 pixels
    TFloors Large;     // 1366 x 768 and 1920 x 1080
};

const TContent Contents[] = {
    {"text",
     "-size %Wx%H 'xc:#FFF8DC' -fill '#1030A0' -font DejaVu-Sans -pointsize 13 -annotate +0+10 '%TEXT'",
     {{31.5, 14.5, 11.5}, {34, 24.5, 21}},
     {{39, 28, 24}, {38.5, 29, 27}}},
    {"logo", "logo: -resize %Wx%H!", {{28.5, 25.5, 21.5}, {35, 29, 28}}, {}},
    {"rose", "rose: -resize %Wx%H!", {{30, 21.5, 21}, {33.5, 24.5, 22}}, {{49.5, 44.5, 41}, {49, 43.5, 40.5}}},
    {"wizard", "wizard: -resize %Wx%H!", {{35, 25.5, 21.5}, {34, 27.5, 25.5}},
     {{45.5, 37.5, 34}, {45, 39, 37}}},
    {"granite", "granite: -resize %Wx%H!", {{40.5, 39, 39}, {49, 49, 49}}, {}},
    {"plasma", "-seed 11 -size %Wx%H plasma:", {{29, 16, 15}, {34, 25.5, 24}}, {}},
    {"gradient", "-size %Wx%H gradient:navy-orange", {{44, 35, 32}, {44.5, 35, 26.5}},
     {{51.5, 49.5, 46}, {50.5, 45.5, 43}}},
    // Grey noise: the chrominance is flat 128 and comes out exact.
    {"noise", "-seed 5 -size %Wx%H xc:gray +noise Random", {{32, 21, 16}, {60, 60, 60}},
     {{34.5, 21.5, 16.5}, {60, 60, 60}}},
};

// Byte length of each picture of an elementary stream, from one picture
// start code to the next start code that is not a slice.
std::vector<std::size_t> PictureSizes(const Bytes& s) {
    std::vector<std::size_t> sizes;
    std::size_t start = 0;
    bool open = false;
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const std::uint8_t code = s[i + 3];
        if (code >= 0x01 && code <= 0xAF) continue;  // slice
        if (open) sizes.push_back(i - start);
        open = code == 0x00;
        start = i;
    }
    if (open) sizes.push_back(s.size() - start);
    return sizes;
}

// libmpeg2 gathers a picture in a buffer of 1194 KiB and drops the rest of a
// larger one; only grey noise at scale 3 and 1920 x 1080 codes that large.
constexpr std::size_t kMpeg2decPictureLimit = 1194 * 1024;

struct TCase {
    const TContent* Content;
    int W, H;
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Content->Name << ' ' << c.W << 'x' << c.H; }

std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    // Edge sizes: one block, two macroblocks, 32k + 1 (chrominance one block
    // short), single rows and columns.
    const int small[][2] = {{16, 16}, {17, 16}, {33, 33}, {65, 49}, {1, 1}, {1, 37}, {37, 1}, {2, 2}};
    for (const TContent& c : Contents)
        for (const auto& s : small) cases.push_back({&c, s[0], s[1]});
    for (const char* name : {"text", "rose", "wizard", "gradient", "noise"})
        for (const auto& s : {std::pair{1366, 768}, std::pair{1920, 1080}})
            for (const TContent& c : Contents)
                if (std::string(c.Name) == name) cases.push_back({&c, s.first, s.second});
    return cases;
}

const int Scales[3] = {3, 15, 30};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Each case in a folder of its own, kept when the case fails.
template <class Param, const char* Tag>
class InFolder : public testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        std::string tmpl = std::string("/tmp/mpeg1enc-") + Tag + "-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        Dir = tmpl;
    }
    void TearDown() override {
        if (!testing::Test::HasFailure()) fs::remove_all(Dir);
    }
    std::string At(const std::string& name) const { return "'" + (Dir / name).string() + "'"; }
    fs::path Dir;
};

constexpr char kConf[] = "conf";
using Conformance = InFolder<TCase, kConf>;

const char* const Text =
    "File  Edit  View  Insert  Format  Tools  Window  Help\n"
    "Meeting notes, 14:30. Agenda: 1) release 2.4.1 status; 2) crash reports from the field (#4711, #4720); "
    "3) screen recording quality. The encoder writes intra pictures only, each followed by six repeats, "
    "so a still desktop costs almost nothing while a scrolling window costs one full picture a grab. "
    "Action items: measure PSNR at every quality level, check odd sizes such as 1366 x 768, and compare "
    "against the ffmpeg encoder. int main(int argc, char** argv) { return run(argc, argv) ? 0 : 1; }\n";

TEST_P(Conformance, BothDecodersShowTheSourceFaithfully) {
    const TCase& c = GetParam();
    const int frames = c.W * c.H > 1000000 ? 2 : 5;  // five pass the first second: a second GOP header
    // Lines of about 110 letters, enough to fill 1080 rows; the picture clips them.
    std::string text;
    for (int n = 0; n < 8; ++n)
        for (const char* p = Text; *p;) {
            const char* end = p;
            while (*end && *end != '\n' && (end - p < 110 || *end != ' ')) ++end;
            text.append(p, end);
            text += '\n';
            p = *end ? end + 1 : end;
        }
    std::vector<TPlanes> sources;
    std::string inputs;
    for (int f = 0; f < frames; ++f) {
        std::string make = Replace(Replace(c.Content->Make, "%W", std::to_string(c.W)), "%H", std::to_string(c.H));
        make = Replace(make, "%TEXT", text);
        // Text without single quotes or percent signs: it is quoted for the shell
        // and would be expanded by ImageMagick. Frames differ by a roll; odd ones are 32-bit V5 files with bit fields.
        const std::string name = "in" + std::to_string(f) + ".bmp";
        const std::string format = f % 2 ? " -alpha set -type TrueColorAlpha BMP:" : " -type TrueColor BMP3:";
        const std::string cmd = "convert " + make + " -roll +" + std::to_string(f * c.W / 5) + "+" +
                                std::to_string(f * c.H / 7) + format + At(name);
        ASSERT_EQ(Sh(cmd + " 2>" + At("convert.txt")), 0) << cmd.substr(0, 200) << "\n" << ReadText(Dir / "convert.txt").substr(0, 400);
        const Bytes file = ReadAll(Dir / name);
        TBitmap bitmap;
        ReadBmp(file.data(), file.size(), bitmap);
        ASSERT_EQ(bitmap.Width(), c.W);
        ASSERT_EQ(bitmap.Height(), c.H);
        sources.push_back(SourcePlanes(bitmap));
        inputs += " " + At(name);
    }

    const int pictures = 7 * frames;
    const int cw = (c.W + 1) / 2, ch = (c.H + 1) / 2;  // ffmpeg's chrominance planes
    const std::size_t frameBytes = std::size_t(c.W) * c.H + 2 * std::size_t(cw) * ch;
    const int codedW = (c.W + 15) / 16 * 16;          // mpeg2dec writes the coded size
    for (int si = 0; si < 3; ++si) {
        const int q = Scales[si];
        SCOPED_TRACE(std::string(c.Content->Name) + " " + std::to_string(c.W) + "x" + std::to_string(c.H) +
                     " q" + std::to_string(q));
        ASSERT_EQ(Sh("'" MPEG1ENC "' -q " + std::to_string(q) + " -o " + At("s.mpg") + inputs + " 2>" + At("enc.txt")), 0)
            << ReadText(Dir / "enc.txt");

        // ffmpeg: silent apart from two notes about things other than the
        // stream: that an elementary stream carries no duration (said of every
        // one), and that its own raw output of a tiny picture has a low bit rate.
        ASSERT_EQ(Sh("ffmpeg -nostdin -v warning -threads 1 -f mpegvideo -i " + At("s.mpg") + " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " +
                     At("s.yuv") + " 2>" + At("ff.txt")),
                  0);
        std::string ffLog = ReadText(Dir / "ff.txt"), rest;
        std::istringstream lines(ffLog);
        for (std::string line; std::getline(lines, line);)
            if (line.find("Estimating duration from bitrate, this may be inaccurate") == std::string::npos &&
                line != "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s")
                rest += line + "\n";
        EXPECT_EQ(rest, "");
        const Bytes yuv = ReadAll(Dir / "s.yuv");
        ASSERT_EQ(yuv.size(), frameBytes * pictures);

        ASSERT_EQ(Sh("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                     "-of csv=p=0 " + At("s.mpg") + " >" + At("probe.txt") + " 2>&1"),
                  0);
        EXPECT_EQ(ReadText(Dir / "probe.txt"), std::to_string(pictures) + "\n");

        for (int f = 0; f < frames; ++f) {
            const std::uint8_t* intra = yuv.data() + frameBytes * 7 * f;
            for (int k = 1; k < 7; ++k)
                ASSERT_TRUE(std::equal(intra, intra + frameBytes, yuv.data() + frameBytes * (7 * f + k)))
                    << "picture " << 7 * f + k << " is no copy of its intra picture";
            const TPlanes& s = sources[f];
            const double py = Psnr(s.Y, c.W, c.H, intra, c.W);
            const double pcb = Psnr(s.Cb, c.W / 2, c.H / 2, intra + c.W * c.H, cw);
            const double pcr = Psnr(s.Cr, c.W / 2, c.H / 2, intra + c.W * c.H + cw * ch, cw);
            std::printf("PSNR %s %dx%d q%d frame %d: Y %.2f Cb %.2f Cr %.2f\n", c.Content->Name, c.W, c.H, q, f, py,
                        pcb, pcr);
            const TFloors& floors = c.W >= 1000 ? c.Content->Large : c.Content->Small;
            EXPECT_GE(py, floors.Y[si]) << "frame " << f;
            EXPECT_GE(std::min(pcb, pcr), floors.C[si]) << "frame " << f;
        }

        // mpeg2dec: only its banner and its count, which lacks the two
        // pictures libmpeg2 holds back at a stream without an end code.
        const fs::path pgm = Dir / ("pgm" + std::to_string(q));
        fs::create_directory(pgm);
        ASSERT_EQ(Sh("cd '" + pgm.string() + "' && mpeg2dec -o pgm ../s.mpg >/dev/null 2>../m2.txt"), 0);
        const std::string m2 = ReadText(Dir / "m2.txt");
        const std::string expected = "\n\n" + std::to_string(pictures - 2) + " frames decoded in ";
        EXPECT_NE(m2.find(expected), std::string::npos) << m2;
        EXPECT_EQ(std::count(m2.begin(), m2.end(), '\n'), 3) << m2;
        EXPECT_EQ(std::distance(fs::directory_iterator(pgm), fs::directory_iterator()), pictures - 2);
        // Its pictures agree with ffmpeg's up to the rounding of two IDCTs.
        const std::vector<std::size_t> sizes = PictureSizes(ReadAll(Dir / "s.mpg"));
        ASSERT_EQ(sizes.size(), std::size_t(pictures));
        for (int f = 0; 7 * f < pictures - 2; ++f) {
            if (sizes[7 * f] > kMpeg2decPictureLimit) continue;
            const Bytes img = ReadAll(pgm / (std::to_string(7 * f) + ".pgm"));
            const std::string header = "P5\n" + std::to_string(codedW) + " " +
                                       std::to_string((c.H + 15) / 16 * 24) + "\n255\n";
            ASSERT_GE(img.size(), header.size());
            ASSERT_EQ(std::string(img.begin(), img.begin() + header.size()), header);
            const std::uint8_t* ffY = yuv.data() + frameBytes * 7 * f;
            std::vector<double> ff(ffY, ffY + std::size_t(c.W) * c.H);
            const double agree = Psnr(ff, c.W, c.H, img.data() + header.size(), codedW);
            EXPECT_GE(agree, 45) << "mpeg2dec and ffmpeg differ on picture " << 7 * f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance, testing::ValuesIn(Cases()), [](const testing::TestParamInfo<TCase>& i) {
    return std::string(i.param.Content->Name) + "_" + std::to_string(i.param.W) + "x" + std::to_string(i.param.H);
});

// YUV4MPEG2 input as ffmpeg writes it: its planes, coded as they are, must
// come back from ffmpeg's decoder close to the planes ffmpeg wrote, with the
// frame rate the stream header gave. Full-range input must come back as
// what ffmpeg makes of the same pictures in studio range.
struct TY4mCase {
    const char* Name;
    const char* Source;  // an ffmpeg input (lavfi unless it names a file made by Make)
    const char* Make;    // ImageMagick arguments for a picture the source reads, or nullptr
    int W, H, Frames;
    const char* Rate;    // as ffprobe shows it
    double FloorY[3], FloorC[3];  // at scales 3, 15, 30: the lowest measured less about 1 dB
};

void PrintTo(const TY4mCase& c, std::ostream* os) { *os << c.Name; }

const TY4mCase Y4mCases[] = {
    {"testsrc2_352x288", "-f lavfi -i testsrc2=size=352x288:rate=25", nullptr, 352, 288, 30, "25/1",
     {44.5, 34.5, 31.5}, {41, 31, 27}},
    {"bars_1366x768", "-f lavfi -i smptehdbars=size=1366x768:rate=30000/1001", nullptr, 1366, 768, 3, "30000/1001",
     {57.5, 50, 45}, {58, 48, 40.5}},
    {"mandelbrot_33x17", "-f lavfi -i mandelbrot=size=33x17:rate=24", nullptr, 33, 17, 30, "24/1",
     {36.5, 26, 22.5}, {35, 25.5, 22.5}},
    {"testsrc2_1920x1080", "-f lavfi -i testsrc2=size=1920x1080:rate=60", nullptr, 1920, 1080, 4, "60/1",
     {48, 38.5, 36}, {46, 35.5, 33}},
    // A text screen scrolling up, as a screen recording gives it.
    {"text_1280x720",
     "-loop 1 -framerate 24000/1001 -i text.png -vf scroll=vertical=0.003",
     "-size 1280x720 'xc:#FFF8DC' -fill '#1030A0' -font DejaVu-Sans -pointsize 13 -annotate +0+10 '%TEXT'",
     1280, 720, 6, "24000/1001", {39.5, 29, 25}, {39, 31.5, 30}},
};

// The planes of every frame of a YUV4MPEG2 file that has no frame parameters.
std::vector<Bytes> Y4mFrames(const Bytes& y4m, std::size_t frameBytes) {
    std::vector<Bytes> frames;
    auto at = std::find(y4m.begin(), y4m.end(), '\n');
    while (at != y4m.end() && y4m.end() - at > 7) {
        at += 7;  // the line feed and "FRAME\n"
        if (std::size_t(y4m.end() - at) < frameBytes) break;
        frames.emplace_back(at, at + std::ptrdiff_t(frameBytes));
        at += std::ptrdiff_t(frameBytes) - 1;
    }
    return frames;
}

constexpr char kY4m[] = "y4m";
using Y4mStreams = InFolder<TY4mCase, kY4m>;

// Decodes s.mpg with ffmpeg into planes; checks that it said nothing but
// its usual note, and that the stream shows the frame rate wanted.
Bytes Decode(const fs::path& dir, const std::string& rate) {
    const std::string at = "'" + dir.string() + "/";
    EXPECT_EQ(Sh("ffmpeg -nostdin -v warning -threads 1 -f mpegvideo -i " + at + "s.mpg' -fps_mode passthrough "
                 "-f rawvideo -pix_fmt yuv420p -y " + at + "s.yuv' 2>" + at + "ff.txt'"),
              0);
    std::string rest;
    std::istringstream lines(ReadText(dir / "ff.txt"));
    for (std::string line; std::getline(lines, line);)
        if (line.find("Estimating duration from bitrate") == std::string::npos) rest += line + "\n";
    EXPECT_EQ(rest, "");
    EXPECT_EQ(Sh("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 " + at +
                 "s.mpg' >" + at + "rate.txt' 2>&1"),
              0);
    EXPECT_EQ(ReadText(dir / "rate.txt"), rate + "\n");
    return ReadAll(dir / "s.yuv");
}

std::vector<double> AsDouble(const std::uint8_t* p, std::size_t n) { return std::vector<double>(p, p + n); }

TEST_P(Y4mStreams, FfmpegShowsThePlanesItWrote) {
    const TY4mCase& c = GetParam();
    std::string source = c.Source;
    if (c.Make) {
        std::string text;
        for (int n = 0; n < 12; ++n) text += Text;
        const std::string make = Replace(c.Make, "%TEXT", text);
        ASSERT_EQ(Sh("convert " + make + " " + At("text.png")), 0);
        source = Replace(source, "text.png", At("text.png"));
    }
    const std::string ffmpeg = "ffmpeg -nostdin -v error " + source + " -frames:v " + std::to_string(c.Frames) +
                               " -pix_fmt yuv420p -f yuv4mpegpipe ";
    ASSERT_EQ(Sh(ffmpeg + "-y " + At("src.y4m")), 0);
    const int cw = (c.W + 1) / 2, ch = (c.H + 1) / 2;
    const std::size_t luma = std::size_t(c.W) * c.H, frameBytes = luma + 2 * std::size_t(cw) * ch;
    const std::vector<Bytes> sources = Y4mFrames(ReadAll(Dir / "src.y4m"), frameBytes);
    ASSERT_EQ(sources.size(), std::size_t(c.Frames));

    for (int si = 0; si < 3; ++si) {
        const int q = Scales[si];
        SCOPED_TRACE(std::string(c.Name) + " q" + std::to_string(q));
        // The first scale straight from ffmpeg through a pipe, the others from the file.
        const std::string encode = "'" MPEG1ENC "' -q " + std::to_string(q) + " -o " + At("s.mpg");
        if (si == 0)
            ASSERT_EQ(Sh(ffmpeg + "- | " + encode + " - 2>" + At("enc.txt")), 0) << ReadText(Dir / "enc.txt");
        else
            ASSERT_EQ(Sh(encode + " " + At("src.y4m") + " 2>" + At("enc.txt")), 0) << ReadText(Dir / "enc.txt");
        EXPECT_EQ(ReadText(Dir / "enc.txt"), "");
        const Bytes yuv = Decode(Dir, c.Rate);
        ASSERT_EQ(yuv.size(), frameBytes * std::size_t(c.Frames));
        for (int f = 0; f < c.Frames; ++f) {
            const Bytes& s = sources[std::size_t(f)];
            const std::uint8_t* d = yuv.data() + frameBytes * std::size_t(f);
            const double py = Psnr(AsDouble(s.data(), luma), c.W, c.H, d, c.W);
            const double pcb = Psnr(AsDouble(s.data() + luma, std::size_t(cw) * ch), cw, ch, d + luma, cw);
            const double pcr = Psnr(AsDouble(s.data() + luma + std::size_t(cw) * ch, std::size_t(cw) * ch), cw, ch,
                                    d + luma + std::size_t(cw) * ch, cw);
            std::printf("PSNR y4m %s q%d frame %d: Y %.2f Cb %.2f Cr %.2f\n", c.Name, q, f, py, pcb, pcr);
            EXPECT_GE(py, c.FloorY[si]) << "frame " << f;
            EXPECT_GE(std::min(pcb, pcr), c.FloorC[si]) << "frame " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Y4m, Y4mStreams, testing::ValuesIn(Y4mCases),
                         [](const testing::TestParamInfo<TY4mCase>& i) { return std::string(i.param.Name); });

// ffmpeg marks full-range pictures XCOLORRANGE=FULL; coded, they must decode
// to what ffmpeg makes of the same pictures in studio range (the range every
// MPEG-1 decoder assumes), within the coding loss and one step of rounding.
TEST(Y4mRange, FullRangeInputDecodesAsItsStudioRangeForm) {
    char tmpl[] = "/tmp/mpeg1enc-range-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string at = "'" + dir.string() + "/";
    const std::string src = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 5 ";
    ASSERT_EQ(Sh(src + "-pix_fmt yuvj420p -f yuv4mpegpipe -y " + at + "full.y4m'"), 0);
    ASSERT_EQ(Sh(src + "-pix_fmt yuv420p -f yuv4mpegpipe -y " + at + "studio.y4m'"), 0);
    const Bytes full = ReadAll(dir / "full.y4m");
    ASSERT_NE(std::string(full.begin(), std::find(full.begin(), full.end(), '\n')).find("XCOLORRANGE=FULL"),
              std::string::npos);
    const std::size_t luma = 352 * 288, frameBytes = luma * 3 / 2;
    const std::vector<Bytes> studio = Y4mFrames(ReadAll(dir / "studio.y4m"), frameBytes);
    ASSERT_EQ(studio.size(), 5u);
    ASSERT_EQ(Sh("'" MPEG1ENC "' -q 3 -o " + at + "s.mpg' " + at + "full.y4m'"), 0);
    const Bytes yuv = Decode(dir, "25/1");
    ASSERT_EQ(yuv.size(), 5 * frameBytes);
    for (int f = 0; f < 5; ++f) {
        const std::uint8_t* d = yuv.data() + frameBytes * std::size_t(f);
        const Bytes& s = studio[std::size_t(f)];
        const double py = Psnr(AsDouble(s.data(), luma), 352, 288, d, 352);
        const double pc = Psnr(AsDouble(s.data() + luma, luma / 2), 176, 288, d + luma, 176);  // both planes
        std::printf("PSNR y4m full range q3 frame %d against studio range: Y %.2f C %.2f\n", f, py, pc);
        EXPECT_GE(py, 42);
        EXPECT_GE(pc, 40);
    }
    fs::remove_all(dir);
}

}  // namespace
