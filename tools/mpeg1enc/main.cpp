// mpeg1enc: the encoder on BMP or PNG images, YUV4MPEG2 streams, raw frames or
// a generated demo. Here: the options, the progress line and the four drivers;
// input.* reads the inputs, output.* writes the stream.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bmpread.h"
#include "classes.h"
#include "graphics.h"
#include "input.h"
#include "mpeg.h"
#include "output.h"
#include "picturesize.h"
#include "pngread.h"
#include "synthscreens.h"
#include "sysutils.h"
#include "y4mread.h"

#ifndef MPEG1ENC_VERSION
#error "the build gives the version"
#endif

namespace {

// Printed on standard error after a usage error, and on standard output ahead of Help.
const char* const Usage =
    "usage: mpeg1enc [OPTIONS] -o OUT.mpg IMAGE.bmp|IMAGE.png...\n"
    "       mpeg1enc [OPTIONS] -o OUT.mpg IN.y4m|-\n"
    "       mpeg1enc [OPTIONS] --raw WIDTHxHEIGHT -o OUT.mpg FILE|-\n"
    "       mpeg1enc [OPTIONS] --demo -o OUT.mpg\n";

// Starts with an empty line because it is printed right after Usage. The ranges and defaults are
// written out by hand, so a change to TOptions, Rates or the limits in ParseArgs needs the same
// change in this text.
const char* const Help =
    "\n"
    "Codes each input picture as one intra picture of an MPEG-1 video stream,\n"
    "followed by skipped pictures that repeat it.\n"
    "\n"
    "Inputs:\n"
    "  IMAGE.bmp|IMAGE.png  24- or 32-bit BMP files, 8-bit RGB or RGBA PNG files,\n"
    "                       all of the size of the first\n"
    "  IN.y4m, -            a YUV4MPEG2 stream (a .y4m file, or - for standard\n"
    "                       input), progressive 8-bit 4:2:0; its samples are coded\n"
    "                       as they are, its frame rate gives the rate index\n"
    "  --raw WIDTHxHEIGHT   raw blue-green-red frames from FILE or - (standard input)\n"
    "  --demo               sixteen generated desktop pictures, 640x360\n"
    "\n"
    "Options:\n"
    "  -o OUT.mpg           the output file, replaced only when the run succeeds\n"
    "                       (through a symbolic link, the file it points to); a\n"
    "                       device or FIFO is written straight through, and -\n"
    "                       writes to standard output (not a terminal)\n"
    "  -q SCALE             quantiser scale, 1 (best) to 31 (smallest); default 15\n"
    "  -r RATE_INDEX        picture rate, 0 to 7: 23.976, 24, 25, 29.97, 30, 50,\n"
    "                       59.94, 60 pictures a second; default 1, or the\n"
    "                       YUV4MPEG2 stream's rate\n"
    "  -k REPEATS           skipped pictures after each input picture, 0 to 1000000;\n"
    "                       default 6, and 0 for a YUV4MPEG2 stream\n"
    "  -h, --help           this text\n"
    "  --version            the version\n"
    "\n"
    "Exit status: 0 done, 1 failed (the output left as it was, or where written\n"
    "straight through, incomplete), 2 wrong usage (also: OUT is one of the inputs).\n"
    "On a terminal, a progress line on standard error.\n";

// Thrown by ParseArgs and CheckPaths, where Mpeg1enc turns it into exit status 2; the same
// exception thrown from within Run would end as status 1.
class EUsage : public Exception {
public:
    using Exception::Exception;
};

// The encoder's limits, checked here so that a wrong value is named with
// its range instead of failing the encoder's start.
constexpr int MaxRepeats = 1000000;

// The eight picture rates as exact fractions, by rate index.
struct TRate {
    // The rate is Num / Den pictures a second, kept as integers so that RateIndexOf can test for
    // equality without rounding.
    int Num, Den;
    const char* Name;
};
// The position in the table is the rate index itself, as -r takes it and mpeg.Init receives it, so
// the order must not change.
const TRate Rates[8] = {{24000, 1001, "23.976"}, {24, 1, "24"}, {25, 1, "25"},       {30000, 1001, "29.97"},
                        {30, 1, "30"},           {50, 1, "50"}, {60000, 1001, "59.94"}, {60, 1, "60"}};

enum class TSource { Images, Y4m, Raw, Demo };

struct TOptions {
    int Scale = 15;
    int RateIndex = 1;
    // Tells -r 1 from no -r at all, both of which leave RateIndex at 1: only without -r may a
    // YUV4MPEG2 header choose the rate.
    bool RateGiven = false;
    int Repeats = 6;
    // Likewise for -k: an explicit -k 6 is kept for a YUV4MPEG2 stream, while an untouched 6
    // becomes 0.
    bool RepeatsGiven = false;
    std::string Out;
    TSource Source = TSource::Images;
    int RawWidth = 0;
    int RawHeight = 0;
    std::vector<std::string> Inputs;
    bool Help = false;
    bool Version = false;
};

// Takes the whole string as a decimal number within low to high, or returns false and leaves value
// alone. "31" gives 31; "31x" is refused because end stops at the x. The range must lie within int
// for the cast to keep the number.
bool ParseInt(const char* s, long low, long high, int& value) {
    if (!*s) return false;
    // strtol reports overflow through errno and never clears it, so a value left by an earlier
    // call would look like a failure here.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (errno || *end || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

// True for standard input too, since - without --raw means a YUV4MPEG2 stream. The case of the
// extension does not matter: CLIP.Y4M passes.
bool IsY4mName(const std::string& name) {
    if (name == "-") return true;
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    // tolower is undefined for negative values, which a plain char above 127 may be; hence the
    // step through unsigned char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".y4m";
}

TOptions ParseArgs(int argc, char** argv) {
    TOptions o;
    bool haveOut = false, demo = false, raw = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i onto the value, so the loop does not see it as an argument of its own. Whatever
        // follows is taken, even if it begins with a dash: that is how -o - works.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw EUsage("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            // Returns at once: later arguments are not looked at and the checks after the loop do
            // not run, so --help needs no -o.
            o.Help = true;
            return o;
        } else if (a == "--version") {
            o.Version = true;
            return o;
        } else if (a == "-q") {
            const char* v = value();
            if (!ParseInt(v, 1, 31, o.Scale)) throw EUsage("bad scale: " + std::string(v) + " (the scale is 1 to 31)");
        } else if (a == "-r") {
            const char* v = value();
            if (!ParseInt(v, 0, 7, o.RateIndex)) throw EUsage("bad rate index: " + std::string(v) + " (the rate index is 0 to 7)");
            o.RateGiven = true;
        } else if (a == "-k") {
            const char* v = value();
            if (!ParseInt(v, 0, MaxRepeats, o.Repeats))
                throw EUsage("bad repeat count: " + std::string(v) + " (0 to " + std::to_string(MaxRepeats) + ")");
            o.RepeatsGiven = true;
        } else if (a == "-o") {
            o.Out = value();
            haveOut = true;
        } else if (a == "--demo") {
            demo = true;
        } else if (a == "--raw") {
            const std::string v = value();
            // Splits at the first x: 640x360 gives 640 and 360. In 640x360x2 the second part is
            // 360x2, which ParseInt refuses, as it does the empty part of 640x.
            const auto x = v.find('x');
            if (x == std::string::npos || !ParseInt(v.substr(0, x).c_str(), 1, PictureMaxSide, o.RawWidth) ||
                !ParseInt(v.substr(x + 1).c_str(), 1, PictureMaxSide, o.RawHeight))
                throw EUsage("bad raw size: " + v + " (WIDTHxHEIGHT, " + PictureSideRange() + ")");
            raw = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone - does not come here: its size is 1, so it is kept as an input.
            throw EUsage("unknown option " + a);
        } else {
            o.Inputs.push_back(a);
        }
    }
    // The combinations are checked only after the loop, so the options may come in any order.
    if (!haveOut || o.Out.empty()) throw EUsage("no output file (-o OUT.mpg)");
    if (demo && raw) throw EUsage("--demo and --raw exclude each other");
    if (demo && !o.Inputs.empty()) throw EUsage("--demo takes no input files");
    if (raw && o.Inputs.size() != 1) throw EUsage("--raw takes exactly one input (a file or -)");
    if (!demo && !raw && o.Inputs.empty()) throw EUsage("no input images");
    if (demo) {
        o.Source = TSource::Demo;
    } else if (raw) {
        o.Source = TSource::Raw;
    } else if (std::any_of(o.Inputs.begin(), o.Inputs.end(), IsY4mName)) {
        // One stream name among several inputs is enough to get here, so mixing pictures with a
        // stream is refused instead of the stream being opened as a picture.
        if (o.Inputs.size() != 1) throw EUsage("a YUV4MPEG2 input (.y4m or -) must be the only input");
        o.Source = TSource::Y4m;
        // A stream's frames are its pictures: its own timing, unless asked otherwise.
        if (!o.RepeatsGiven) o.Repeats = 0;
    }
    return o;
}

// A progress line on a terminal, redrawn in place a few times a second and
// once more at the end; nothing when standard error is not a terminal.
class TProgress {
public:
    explicit TProgress(const TFdStream* out) : FOut(out), FTty(isatty(2) == 1), FStart(Clock::now()), FLast(FStart) {}
    // Counts input pictures, not the skipped ones after them. The first draw waits half a second,
    // so a short run shows only its final line; later draws are at least 200 ms apart.
    void Frame() {
        ++FFrames;
        if (!FTty) return;
        const auto now = Clock::now();
        if (now - FStart < std::chrono::milliseconds(500) || now - FLast < std::chrono::milliseconds(200)) return;
        FLast = now;
        Draw(now);
    }
    // The last figures, and the line ended; after a failure only the line ended.
    void Finish(bool done) {
        if (FTty && (done ? FFrames > 0 : FShown)) {
            Draw(Clock::now());
            std::fputc('\n', stderr);
        }
        // Run calls Finish(false) after Finish(true) when Commit fails; with FShown cleared, that
        // second call prints nothing.
        FShown = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    void Draw(Clock::time_point now) {
        const double s = std::chrono::duration<double>(now - FStart).count();
        // Written grows as write() accepts bytes, so this is what has left the program, not what
        // has been coded.
        const double bytes = static_cast<double>(FOut->Written);
        char size[32];
        // Decimal units: 52,300 bytes show as 52.3 kB and 1,500,000 as 1.50 MB.
        if (bytes < 1e6)
            std::snprintf(size, sizeof size, "%.1f kB", bytes / 1e3);
        else
            std::snprintf(size, sizeof size, "%.2f MB", bytes / 1e6);
        char line[128];
        const int n = std::snprintf(line, sizeof line, "mpeg1enc: %ld frames, %.1f pictures/s, %s", FFrames,
                                    s > 0 ? FFrames / s : 0.0, size);
        // Spaces over what a longer line before left.
        std::fprintf(stderr, "\r%s%*s", line, std::max(FLength - n, 0), "");
        std::fflush(stderr);
        // Kept for the next draw: if this line has 50 characters and the next has 47, three spaces
        // wipe out the rest.
        FLength = n;
        FShown = true;
    }
    const TFdStream* FOut;
    bool FTty;
    bool FShown = false;
    int FLength = 0;
    long FFrames = 0;
    // FStart must stay declared before FLast, which the constructor initialises from it; members
    // are initialised in the order of declaration.
    Clock::time_point FStart, FLast;
};

void CheckSize(const std::string& name, long width, long height) {
    if (!PictureSizeFits(width, height)) throw Exception(name + ": " + PictureSizeMessage(width, height));
}

// Notes are shown once the run has succeeded: a failure is one line.
std::vector<std::string> GNotes;

void Note(const std::string& text) { GNotes.push_back(text); }

std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// The first picture sets the size: mpeg.Init runs once, after that picture is loaded, and each
// later one is compared with mpeg.Image. One bitmap serves all the inputs in turn.
void EncodeImages(const TOptions& o, TMpeg& mpeg, TStream* out, TProgress& progress) {
    TBitmap bitmap;
    for (std::size_t i = 0; i < o.Inputs.size(); ++i) {
        const std::string& name = o.Inputs[i];
        if (LoadPicture(name, bitmap)) Note(name + ": an animated PNG; its default picture is coded, the animation ignored");
        if (i == 0) {
            CheckSize(name, bitmap.Width(), bitmap.Height());
            mpeg.Init(bitmap.Width(), bitmap.Height(), o.Scale, static_cast<std::uint8_t>(o.RateIndex), out);
        } else if (bitmap.Width() != mpeg.Image->Width() || bitmap.Height() != mpeg.Image->Height()) {
            throw Exception(name + ": picture size " + SizeText(bitmap.Width(), bitmap.Height()) + " differs from " +
                            SizeText(mpeg.Image->Width(), mpeg.Image->Height()) + ", the size of the first, " +
                            o.Inputs[0]);
        }
        try {
            mpeg.AddFrame(&bitmap);
        } catch (const EStreamError&) {
            // Stream errors pass unchanged; the handler below would put the name of an input
            // picture before them.
            throw;
        } catch (const Exception& e) {
            throw Exception(name + ": " + e.Message);
        }
        mpeg.AddSkippedFrames(o.Repeats);
        progress.Frame();
    }
}

// Raw frames into two bitmaps in turn. Rows go straight into the bitmap
// when they are unpadded (width a multiple of 4); padded rows take a copy
// from a frame buffer.
void EncodeRaw(const TOptions& o, TMpeg& mpeg, TStream* out, TProgress& progress) {
    // No CheckSize is needed first: ParseArgs has held both sides to 1 to PictureMaxSide.
    mpeg.Init(o.RawWidth, o.RawHeight, o.Scale, static_cast<std::uint8_t>(o.RateIndex), out);
    TInputFile file(o.Inputs[0]);
    // From here down to fill, everything is used by the reading thread and so must be declared
    // before the TPrefetch, whose destructor waits for that thread.
    std::atomic<bool> stop{false};
    TInput input(file.Fd, file.Name, stop);
    const std::size_t rowBytes = static_cast<std::size_t>(o.RawWidth) * 3;
    const std::size_t frameBytes = rowBytes * static_cast<std::size_t>(o.RawHeight);
    TBitmap bitmaps[2];
    for (TBitmap& b : bitmaps) b = TBitmap(o.RawWidth, o.RawHeight, TPixelFormat::pf24bit);
    std::vector<std::uint8_t> frame;
    // An empty frame doubles as the sign that rows are unpadded. At width 640 a row is 1920 bytes,
    // a multiple of 4, and the whole picture is read at ScanLine(0); at width 638 it is 1914
    // bytes, padded to 1916, and the read goes through frame.
    if (bitmaps[0].RowBytes() != static_cast<std::ptrdiff_t>(rowBytes)) frame.resize(frameBytes);

    auto fill = [&](int slot) {
        TBitmap& bitmap = bitmaps[slot];
        std::uint8_t* into = frame.empty() ? bitmap.ScanLine(0) : frame.data();
        const std::size_t got = input.Read(into, frameBytes);
        // Nothing read at a frame boundary is the regular end. Anything between 1 byte and a whole
        // frame throws, and Next passes that on after the complete frames before it.
        if (got == 0) return false;
        if (got < frameBytes)
            throw Exception(file.Name + ": trailing partial frame (" + std::to_string(got) + " of " +
                            std::to_string(frameBytes) + " bytes)");
        if (!frame.empty()) {
            const std::uint8_t* src = frame.data();
            for (int y = 0; y < bitmap.Height(); ++y, src += rowBytes) std::memcpy(bitmap.ScanLine(y), src, rowBytes);
        }
        return true;
    };
    long frames = 0;
    {
        // The inner scope ends the reading thread before the count is judged. If AddFrame throws,
        // unwinding sets stop and waits for the thread while the bitmaps and the input still
        // exist.
        TPrefetch prefetch(fill, stop);
        for (int slot; (slot = prefetch.Next()) >= 0;) {
            // The slot belongs to this loop until the next call of Next, so the bitmap must not be
            // used after that: the thread refills it.
            mpeg.AddFrame(&bitmaps[slot]);
            mpeg.AddSkippedFrames(o.Repeats);
            progress.Frame();
            ++frames;
        }
    }
    if (frames == 0) throw Exception(file.Name + ": no frames (empty input)");
}

[[noreturn]] void Fail(const std::string& name, const std::string& what) { throw Exception(name + ": " + what); }

// The rate index of a frame rate: the one it equals, else the nearest.
int RateIndexOf(std::int32_t num, std::int32_t den, bool& exact) {
    int best = 0;
    double bestDistance = 1e300;
    const double rate = double(num) / den;
    for (int i = 0; i < 8; ++i) {
        // Cross-multiplied in 64 bits, so fractions that are not in lowest terms match as well:
        // 60000:2002 equals 30000:1001, as 60000 * 1001 = 30000 * 2002.
        if (std::int64_t{num} * Rates[i].Den == std::int64_t{Rates[i].Num} * den) {
            exact = true;
            return i;
        }
        const double distance = std::fabs(rate - double(Rates[i].Num) / Rates[i].Den);
        // For 48:1 the distance is 18 to 30 and 2 to 50, so index 5 wins. On a tie the lower index
        // stays: 40:1 lies 10 from both 30 and 50 and gives index 4.
        if (distance < bestDistance) bestDistance = distance, best = i;
    }
    exact = false;
    return best;
}

// For example 25:2 becomes "12.5 (F25:2)": the value to read, then the fraction as the header
// spells it.
std::string RateText(std::int32_t num, std::int32_t den) {
    char s[64];
    std::snprintf(s, sizeof s, "%.6g", double(num) / den);
    return std::string(s) + " (F" + std::to_string(num) + ":" + std::to_string(den) + ")";
}

// A YUV4MPEG2 stream. Its planes go to the encoder as they are: MPEG-1
// samples are studio range, as the format's are unless the header says
// XCOLORRANGE=FULL; full-range samples are scaled to studio range on the
// reading thread. Chrominance siting is not resampled (see the README).
void EncodeY4m(TOptions o, TMpeg& mpeg, TStream* out, TProgress& progress) {
    TInputFile file(o.Inputs[0]);
    std::atomic<bool> stop{false};
    TInput input(file.Fd, file.Name, stop);

    std::string line;
    // Fail does not return, so the cases that end in it do not run on into the next.
    switch (input.ReadLine(line, Y4mMaxLine)) {
        case TInput::TLine::End: Fail(file.Name, "empty input (no YUV4MPEG2 stream header)");
        case TInput::TLine::Cut:
        case TInput::TLine::Long:
            // line holds what was read even when no line end was found, so its start still tells a
            // damaged stream from something else entirely, such as raw frames, for which the hint
            // at --raw is given.
            if (!IsY4m(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))
                Fail(file.Name, "not a YUV4MPEG2 stream (it does not start with \"YUV4MPEG2 \"); raw frames need --raw WIDTHxHEIGHT");
            Fail(file.Name, line.size() >= Y4mMaxLine ? "damaged stream header (no line end within " + std::to_string(Y4mMaxLine) + " bytes)"
                                           : "damaged stream header (the input ends inside it)");
        case TInput::TLine::Line: break;
    }
    TY4mHeader h;
    try {
        h = ParseY4mHeader(line);
    } catch (const EY4mError& e) {
        std::string m = e.Message;
        // Depends on the wording of ParseY4mHeader's message: if that text changes, the hint at
        // --raw is lost without an error.
        if (m.rfind("not a YUV4MPEG2", 0) == 0) m += "; raw frames need --raw WIDTHxHEIGHT";
        Fail(file.Name, m);
    }
    CheckSize(file.Name, h.Width, h.Height);
    if (!o.RateGiven) {
        // A zero numerator stands for an unknown rate, whether the header lacks it or says F0:0;
        // RateGiven only picks the wording. RateIndex then keeps its default of 1, 24 pictures a
        // second.
        if (h.RateNum == 0) {
            Note(file.Name + (h.RateGiven ? ": the stream header's frame rate is F0:0, unknown" : ": no frame rate in the stream header") +
                 "; coding " + Rates[o.RateIndex].Name + " pictures a second (rate index " +
                 std::to_string(o.RateIndex) + ")");
        } else {
            bool exact = false;
            // o is a copy, taken by value so that the rate can be replaced here without touching
            // the caller's options.
            o.RateIndex = RateIndexOf(h.RateNum, h.RateDen, exact);
            if (!exact)
                Note(file.Name + ": frame rate " + RateText(h.RateNum, h.RateDen) +
                     " is none of the eight MPEG-1 picture rates; coding the nearest, " + Rates[o.RateIndex].Name +
                     " (rate index " + std::to_string(o.RateIndex) + ")");
        }
    }
    // Must follow the choice of the rate, as the index is handed over here.
    mpeg.Init(h.Width, h.Height, o.Scale, static_cast<std::uint8_t>(o.RateIndex), out);

    // A frame is the luminance plane and two chrominance planes, one after the other without
    // padding. At 640x360 that is 230400 + 57600 + 57600 = 345600 bytes.
    const std::size_t lumaBytes = std::size_t(h.Width) * std::size_t(h.Height);
    const std::size_t chromaBytes = std::size_t(h.ChromaWidth()) * std::size_t(h.ChromaHeight());
    const std::size_t frameBytes = static_cast<std::size_t>(h.FrameBytes());
    std::vector<std::uint8_t> frames[2] = {std::vector<std::uint8_t>(frameBytes), std::vector<std::uint8_t>(frameBytes)};
    // Full range to studio range: 0..255 to 16..235 for luminance, to
    // 16..240 around 128 for chrominance, rounded to nearest.
    std::uint8_t toStudioY[256], toStudioC[256];
    // Adding 127, half of 255 rounded down, makes the truncating division round to nearest.
    // Luminance 255 gives 16 + 55972 / 255 = 235; chrominance 128 gives 16 + 28799 / 255 = 128, so
    // grey stays grey.
    for (int v = 0; v < 256; ++v) {
        toStudioY[v] = static_cast<std::uint8_t>(16 + (v * 219 + 127) / 255);
        toStudioC[v] = static_cast<std::uint8_t>(16 + (v * 224 + 127) / 255);
    }
    // Once the prefetch has started, read and line are used only by fill, on the reading thread;
    // the loop below counts in coded, so neither needs a lock.
    long read = 0;
    auto fill = [&](int slot) {
        const std::string frame = "frame " + std::to_string(read + 1);
        switch (input.ReadLine(line, Y4mMaxLine)) {
            // The input may end only here, between frames. Inside a header or the samples, the end
            // is an error.
            case TInput::TLine::End: return false;
            case TInput::TLine::Line:
                // Leaves the switch, and with it the header checks, to read the samples.
                if (IsY4mFrameHeader(line)) break;
                Fail(file.Name, frame + ": damaged frame header (no \"FRAME\" line)");
            case TInput::TLine::Cut: Fail(file.Name, frame + ": damaged frame header (the input ends inside it)");
            case TInput::TLine::Long:
                Fail(file.Name, frame + ": damaged frame header (no line end within " + std::to_string(Y4mMaxLine) + " bytes)");
        }
        std::uint8_t* data = frames[slot].data();
        const std::size_t got = input.Read(data, frameBytes);
        // Unlike in EncodeRaw, zero bytes count as cut short as well: the FRAME line has already
        // promised a picture.
        if (got < frameBytes)
            Fail(file.Name, frame + " cut short (" + std::to_string(got) + " of " + std::to_string(frameBytes) + " bytes)");
        if (h.FullRange) {
            for (std::size_t i = 0; i < lumaBytes; ++i) data[i] = toStudioY[data[i]];
            // Both chrominance planes follow the luminance and share one table, so a single loop
            // covers them.
            for (std::size_t i = lumaBytes; i < frameBytes; ++i) data[i] = toStudioC[data[i]];
        }
        ++read;
        return true;
    };
    long coded = 0;
    {
        TPrefetch prefetch(fill, stop);
        for (int slot; (slot = prefetch.Next()) >= 0;) {
            const std::uint8_t* y = frames[slot].data();
            // The planes are unpadded, so the strides are simply the widths of luminance and
            // chrominance.
            mpeg.AddPlanes(y, h.Width, y + lumaBytes, y + lumaBytes + chromaBytes, h.ChromaWidth());
            mpeg.AddSkippedFrames(o.Repeats);
            progress.Frame();
            ++coded;
        }
    }
    if (coded == 0) Fail(file.Name, "no frames (a stream header only)");
}

void EncodeDemo(const TOptions& o, TMpeg& mpeg, TStream* out, TProgress& progress) {
    // Nothing is read, so there is no reading thread. -q, -r and -k still apply: with the default
    // of 6 repeats, 16 screens become 16 * 7 = 112 pictures.
    TBitmap bitmap(640, 360, TPixelFormat::pf24bit);
    mpeg.Init(bitmap.Width(), bitmap.Height(), o.Scale, static_cast<std::uint8_t>(o.RateIndex), out);
    for (int frame = 0; frame < 16; ++frame) {  // four seconds at four grabs a second
        DrawScreen(bitmap, frame);
        mpeg.AddFrame(&bitmap);
        mpeg.AddSkippedFrames(o.Repeats);
        progress.Frame();
    }
}

// Refuses, before anything is read, an output that is one of the inputs
// (the same file by device and inode, whatever the names: a hard link, a
// symbolic link, another spelling) and standard output on a terminal.
void CheckPaths(const TOptions& o) {
    struct stat out {};
    if (o.Out == "-") {
        if (isatty(1) == 1) throw EUsage("standard output is a terminal; send the stream to a file or a pipe (-o - > out.mpg)");
        // Standard output may be a file the shell has opened, so it goes through the same
        // comparison as a named one.
        if (fstat(1, &out) != 0) return;
    } else if (stat(o.Out.c_str(), &out) != 0) {
        return;  // a new file
    }
    // Devices and FIFOs are written straight through, which harms no input.
    if (!S_ISREG(out.st_mode)) return;
    const std::string outName = o.Out == "-" ? "standard output" : o.Out;
    for (const std::string& input : o.Inputs) {
        struct stat in {};
        // An input that cannot be examined is passed over here; opening it later gives the error,
        // with status 1 instead of 2.
        if ((input == "-" ? fstat(0, &in) : stat(input.c_str(), &in)) != 0) continue;
        // Both numbers are needed, as an inode number is unique only within its device.
        if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            throw EUsage(outName + " is the input " + (input == "-" ? "standard input" : input) +
                         " (the same file); the stream would replace it");
    }
}

// Owns the encoder through a plain pointer, because deleting it writes the end of the stream and
// may throw, which has to be handled differently on success and after a failure.
void Encode(const TOptions& o, TOutput& output, TProgress& progress) {
    TMpeg* mpeg = new TMpeg;
    try {
        switch (o.Source) {
            case TSource::Demo: EncodeDemo(o, *mpeg, output.Stream, progress); break;
            case TSource::Raw: EncodeRaw(o, *mpeg, output.Stream, progress); break;
            case TSource::Y4m: EncodeY4m(o, *mpeg, output.Stream, progress); break;
            case TSource::Images: EncodeImages(o, *mpeg, output.Stream, progress); break;
        }
        TMpeg* done = mpeg;
        // Cleared before the delete: if that throws, the handler below finds a null pointer and
        // does not delete the encoder a second time.
        mpeg = nullptr;
        delete done;  // writes the last bytes; a failure here throws like any other
    } catch (...) {
        // Must come before the delete, whose last bytes would otherwise be written after the
        // failure, and could fail again.
        output.Stream->Discard = true;
        try {
            // A second error is swallowed here so that the first one, the cause, is what the user
            // sees.
            delete mpeg;
        } catch (...) {
        }
        throw;
    }
}

void Run(const TOptions& o) {
    // Made before progress, which keeps a pointer to its stream, and therefore destroyed after it.
    TOutput output(o.Out);
    TProgress progress(output.Stream);
    try {
        Encode(o, output, progress);
        progress.Finish(true);
        // Only now, with Encode returned and the encoder deleted, is the stream complete; anything
        // thrown earlier skips this and leaves the old output file in place.
        output.Commit();
    } catch (...) {
        progress.Finish(false);
        // With a temporary file, or with nothing written yet, no partial stream has reached the
        // user, so the error goes on unchanged.
        if (!output.Straight() || output.Stream->Written == 0) throw;
        // What went out stays there: say that it is not a whole stream.
        const std::string incomplete = "; the stream written to " + output.Name + " is incomplete";
        try {
            // Throws the current exception again so that the handlers below can sort it by type
            // and add the remark to its text.
            throw;
        } catch (const Exception& e) {
            throw Exception(e.Message + incomplete);
        } catch (const std::bad_alloc&) {
            throw Exception("out of memory" + incomplete);
        } catch (const std::exception& e) {
            throw Exception(e.what() + incomplete);
        }
    }
    for (const std::string& note : GNotes) std::fprintf(stderr, "mpeg1enc: note: %s\n", note.c_str());
}

// Takes a copy, since the text is changed before it is printed.
void PrintError(std::string message) {
    // The encoder's texts may hold a carriage return, which would overwrite
    // the line on a terminal.
    for (char& c : message)
        if (c == '\r') c = ' ';
    std::fprintf(stderr, "mpeg1enc: %s\n", message.c_str());
}

}  // namespace

// The whole tool; main, or a fuzz target, calls it.
int Mpeg1enc(int argc, char** argv) {
    // The list is global and nothing else empties it, so notes from an earlier call in the same
    // process would be shown again.
    GNotes.clear();
    TOptions options;
    try {
        options = ParseArgs(argc, argv);
        // Skipped for help and version, which write no stream: -o - --help on a terminal would
        // otherwise be refused.
        if (!options.Help && !options.Version) CheckPaths(options);
    } catch (const Exception& e) {
        PrintError(e.Message);
        std::fputs(Usage, stderr);
        return 2;
    }
    if (options.Help) {
        std::fputs(Usage, stdout);
        std::fputs(Help, stdout);
        return 0;
    }
    if (options.Version) {
        // The version is joined to the text by the preprocessor's neighbour, literal
        // concatenation, so the build must define it as a quoted string.
        std::puts("mpeg1enc " MPEG1ENC_VERSION);
        return 0;
    }
    try {
        Run(options);
    } catch (const Exception& e) {
        PrintError(e.Message);
        return 1;
    } catch (const std::bad_alloc&) {
        PrintError("out of memory");
        return 1;
    } catch (const std::exception& e) {
        PrintError(e.what());
        return 1;
    }
    return 0;
}

#ifndef MPEG1ENC_NO_MAIN
int main(int argc, char** argv) {
    // Set here and not in Mpeg1enc, so that another caller keeps its own signal handling; it comes
    // first, before a temporary file can exist.
    RemoveOutputOnSignals();
    return Mpeg1enc(argc, argv);
}
#endif
