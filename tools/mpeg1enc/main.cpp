// mpeg1enc: the encoder on BMP images, raw frames or a generated demo.
//
// The output is written to a temporary file beside OUT and renamed over it at
// the very end, so that a failed run leaves an existing OUT as it was.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bmpread.h"
#include "classes.h"
#include "graphics.h"
#include "mpeg.h"
#include "synthscreens.h"
#include "sysutils.h"

namespace {

const char* const Usage =
    "usage: mpeg1enc [-q SCALE] [-r RATE_INDEX] [-k REPEATS] -o OUT.mpg IMAGE.bmp...\n"
    "       mpeg1enc [-q SCALE] [-r RATE_INDEX] [-k REPEATS] --raw WIDTHxHEIGHT -o OUT.mpg FILE|-\n"
    "       mpeg1enc [-q SCALE] [-r RATE_INDEX] [-k REPEATS] --demo -o OUT.mpg\n";

class EUsage : public Exception {
public:
    using Exception::Exception;
};

std::string ErrnoText() { return std::strerror(errno); }

struct TOptions {
    int Scale = 15;
    int RateIndex = 1;
    int Repeats = 6;
    std::string Out;
    bool Demo = false;
    bool Raw = false;
    int RawWidth = 0;
    int RawHeight = 0;
    std::vector<std::string> Inputs;
};

bool ParseInt(const char* s, long low, long high, int& value) {
    if (!*s) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (errno || *end || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

TOptions ParseArgs(int argc, char** argv) {
    TOptions o;
    bool haveOut = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw EUsage("option " + a + " needs a value");
            return argv[++i];
        };
        // The scale and rate index are range-checked by the encoder itself.
        if (a == "-q") {
            const char* v = value();
            if (!ParseInt(v, -1000000, 1000000, o.Scale)) throw EUsage("bad scale: " + std::string(v));
        } else if (a == "-r") {
            const char* v = value();
            if (!ParseInt(v, 0, 255, o.RateIndex)) throw EUsage("bad rate index: " + std::string(v));
        } else if (a == "-k") {
            const char* v = value();
            if (!ParseInt(v, 0, 1000000, o.Repeats)) throw EUsage("bad repeat count: " + std::string(v));
        } else if (a == "-o") {
            o.Out = value();
            haveOut = true;
        } else if (a == "--demo") {
            o.Demo = true;
        } else if (a == "--raw") {
            const std::string v = value();
            const auto x = v.find('x');
            if (x == std::string::npos || !ParseInt(v.substr(0, x).c_str(), 1, 1000000, o.RawWidth) ||
                !ParseInt(v.substr(x + 1).c_str(), 1, 1000000, o.RawHeight))
                throw EUsage("bad raw size: " + v + " (WIDTHxHEIGHT)");
            o.Raw = true;
        } else if (a.size() > 1 && a[0] == '-') {
            throw EUsage("unknown option " + a);
        } else {
            o.Inputs.push_back(a);
        }
    }
    if (!haveOut || o.Out.empty()) throw EUsage("no output file (-o OUT.mpg)");
    if (o.Demo && o.Raw) throw EUsage("--demo and --raw exclude each other");
    if (o.Demo && !o.Inputs.empty()) throw EUsage("--demo takes no input files");
    if (o.Raw && o.Inputs.size() != 1) throw EUsage("--raw takes exactly one input (a file or -)");
    if (!o.Demo && !o.Raw && o.Inputs.empty()) throw EUsage("no input images");
    return o;
}

// Path of the temporary output, for the signal handler; fixed storage so that
// the handler only calls async-signal-safe functions.
char TempPath[4096];

void OnSignal(int sig) {
    if (TempPath[0]) unlink(TempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// A file descriptor as an output stream. Once discarded (the run has failed
// and the file will be removed) it swallows the encoder's final flush.
class TFdStream : public TStream {
public:
    explicit TFdStream(int fd) : FFd(fd) {}
    void WriteBuffer(const void* buffer, std::size_t count) override {
        if (Discard) return;
        const char* p = static_cast<const char*>(buffer);
        while (count > 0) {
            const ssize_t n = write(FFd, p, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw EWriteError("Stream write error (" + ErrnoText() + ")");
            p += n;
            count -= static_cast<std::size_t>(n);
        }
    }
    bool Discard = false;

private:
    int FFd;
};

// The temporary file beside OUT; removed unless Commit renamed it.
class TOutput {
public:
    explicit TOutput(const std::string& out) : FOut(out) {
        const auto slash = out.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : out.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
        if (base.empty()) throw Exception(out + ": not a file name");
        std::string name = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
        if (name.size() >= sizeof TempPath) throw Exception(out + ": path too long");
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back(0);
        FFd = mkstemp(buf.data());
        if (FFd < 0) throw Exception(out + ": cannot create a file in " + dir + ": " + ErrnoText());
        FTemp = buf.data();
        std::memcpy(TempPath, FTemp.c_str(), FTemp.size() + 1);
        // mkstemp makes the file private; give it the mode a plain create would.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(FFd, 0666 & ~mask);
        Stream = new TFdStream(FFd);
    }
    ~TOutput() {
        delete Stream;
        if (FFd >= 0) close(FFd);
        if (!FTemp.empty()) unlink(FTemp.c_str());
        TempPath[0] = 0;
    }
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

    void Commit() {
        const int fd = FFd;
        FFd = -1;
        if (close(fd) != 0) throw Exception(FOut + ": write failed: " + ErrnoText());
        if (rename(FTemp.c_str(), FOut.c_str()) != 0) throw Exception(FOut + ": cannot write: " + ErrnoText());
        FTemp.clear();
        TempPath[0] = 0;
    }

    TFdStream* Stream = nullptr;

private:
    std::string FOut;
    std::string FTemp;
    int FFd = -1;
};

// A progress line on a terminal, redrawn in place a few times a second.
class TProgress {
public:
    TProgress() : FTty(isatty(2) == 1), FStart(Clock::now()), FLast(FStart) {}
    void Frame() {
        ++FFrames;
        if (!FTty) return;
        const auto now = Clock::now();
        if (now - FStart < std::chrono::milliseconds(500) || now - FLast < std::chrono::milliseconds(200)) return;
        FLast = now;
        Draw(now);
    }
    void Finish() {
        if (FShown) {
            Draw(Clock::now());
            std::fputc('\n', stderr);
        }
        FShown = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    void Draw(Clock::time_point now) {
        const double s = std::chrono::duration<double>(now - FStart).count();
        std::fprintf(stderr, "\rmpeg1enc: %ld frames, %.1f pictures/s ", FFrames, s > 0 ? FFrames / s : 0.0);
        std::fflush(stderr);
        FShown = true;
    }
    bool FTty;
    bool FShown = false;
    long FFrames = 0;
    Clock::time_point FStart, FLast;
};

void ReadFile(const std::string& name, std::vector<std::uint8_t>& data) {
    const int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) throw Exception(name + ": cannot open: " + ErrnoText());
    data.clear();
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string e = ErrnoText();
            close(fd);
            throw Exception(name + ": cannot read: " + e);
        }
        if (n == 0) break;
        data.insert(data.end(), chunk, chunk + n);
    }
    close(fd);
}

void LoadBmp(const std::string& name, std::vector<std::uint8_t>& data, TBitmap& bitmap) {
    ReadFile(name, data);
    try {
        ReadBmp(data.data(), data.size(), bitmap);
    } catch (const EBmpError& e) {
        throw Exception(name + ": " + e.Message);
    }
}

void EncodeImages(const TOptions& o, TMpeg& mpeg, TStream* out, TProgress& progress) {
    std::vector<std::uint8_t> data;
    TBitmap bitmap;
    for (std::size_t i = 0; i < o.Inputs.size(); ++i) {
        const std::string& name = o.Inputs[i];
        LoadBmp(name, data, bitmap);
        if (i == 0) mpeg.Init(bitmap.Width(), bitmap.Height(), o.Scale, static_cast<std::uint8_t>(o.RateIndex), out);
        try {
            mpeg.AddFrame(&bitmap);
        } catch (const EStreamError&) {
            throw;
        } catch (const Exception& e) {
            throw Exception(name + ": " + e.Message);
        }
        mpeg.AddSkippedFrames(o.Repeats);
        progress.Frame();
    }
}

// Reads whole frames on a thread of its own into two bitmaps in turn, so that
// reading the next frame overlaps the coding of this one. Rows go straight
// into the bitmap when they are unpadded (width a multiple of 4); padded rows
// take a copy from a frame buffer.
class TRawReader {
public:
    TRawReader(int fd, std::string name, int width, int height)
        : FFd(fd), FName(std::move(name)), FRowBytes(static_cast<std::size_t>(width) * 3),
          FFrameBytes(FRowBytes * static_cast<std::size_t>(height)) {
        for (TBitmap& b : FBitmaps) b = TBitmap(width, height, TPixelFormat::pf24bit);
        if (FBitmaps[0].RowBytes() != static_cast<std::ptrdiff_t>(FRowBytes)) FFrame.resize(FFrameBytes);
        FThread = std::thread([this] { Run(); });
    }
    ~TRawReader() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FQuit = true;
        }
        FChanged.notify_all();
        FThread.join();
    }

    // The next frame, or nullptr at the end of the input; throws what reading
    // met. The bitmap stays valid until the next call.
    const TBitmap* Next() {
        std::unique_lock<std::mutex> lock(FMutex);
        if (FTaken) {  // the caller is done with the previous frame
            FTaken = false;
            --FFull;
            FChanged.notify_all();
        }
        FChanged.wait(lock, [this] { return FFull > 0 || FEnded; });
        if (FFull == 0) {
            if (!FError.empty()) throw Exception(FError);
            return nullptr;
        }
        FTaken = true;
        const TBitmap* b = &FBitmaps[FRead];
        FRead ^= 1;
        return b;
    }

private:
    void Run() {
        int slot = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(FMutex);
                FChanged.wait(lock, [this] { return FFull < 2 || FQuit.load(); });
                if (FQuit) return;
            }
            std::string error;
            bool end = false;
            try {
                end = !ReadFrame(FBitmaps[slot]);
            } catch (const std::exception& e) {
                error = e.what();
                end = true;
            }
            std::lock_guard<std::mutex> lock(FMutex);
            if (end) {
                FError = error;
                FEnded = true;
                FChanged.notify_all();
                return;
            }
            ++FFull;
            slot ^= 1;
            FChanged.notify_all();
        }
    }

    // Fills buf up to its size or the end of the input; returns the bytes read.
    // Waits for input in short polls, so that a pipe that stalls cannot keep
    // the program from ending after an error.
    std::size_t ReadBlock(std::uint8_t* buf, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            if (FQuit) throw Exception(FName + ": reading stopped");
            pollfd p{FFd, POLLIN, 0};
            const int ready = poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR) throw Exception(FName + ": cannot read: " + ErrnoText());
            if (ready <= 0) continue;
            const ssize_t n = read(FFd, buf + got, size - got);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) throw Exception(FName + ": cannot read: " + ErrnoText());
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    bool ReadFrame(TBitmap& bitmap) {
        std::uint8_t* into = FFrame.empty() ? bitmap.ScanLine(0) : FFrame.data();
        const std::size_t got = ReadBlock(into, FFrameBytes);
        if (got == 0) return false;
        if (got < FFrameBytes)
            throw Exception(FName + ": trailing partial frame (" + std::to_string(got) + " of " +
                            std::to_string(FFrameBytes) + " bytes)");
        if (!FFrame.empty()) {
            const std::uint8_t* src = FFrame.data();
            for (int y = 0; y < bitmap.Height(); ++y, src += FRowBytes)
                std::memcpy(bitmap.ScanLine(y), src, FRowBytes);
        }
        return true;
    }

    const int FFd;
    const std::string FName;
    const std::size_t FRowBytes, FFrameBytes;
    TBitmap FBitmaps[2];
    std::vector<std::uint8_t> FFrame;
    std::mutex FMutex;
    std::condition_variable FChanged;
    int FFull = 0;       // frames read and not yet given back
    int FRead = 0;       // the slot Next hands out next
    bool FTaken = false; // the caller holds a frame
    bool FEnded = false;
    std::atomic<bool> FQuit{false};
    std::string FError;
    std::thread FThread;  // last: starts once everything above is made
};

void EncodeRaw(const TOptions& o, TMpeg& mpeg, TStream* out, TProgress& progress) {
    const std::string& input = o.Inputs[0];
    const bool stdinput = input == "-";
    const std::string name = stdinput ? "standard input" : input;
    // Init first: it refuses sizes beyond the encoder's, before anything is allocated.
    mpeg.Init(o.RawWidth, o.RawHeight, o.Scale, static_cast<std::uint8_t>(o.RateIndex), out);
    const int fd = stdinput ? 0 : open(input.c_str(), O_RDONLY);
    if (fd < 0) throw Exception(name + ": cannot open: " + ErrnoText());
    struct TCloser {
        int Fd;
        ~TCloser() {
            if (Fd > 0) close(Fd);
        }
    } closer{fd};

    long frames = 0;
    {
        TRawReader reader(fd, name, o.RawWidth, o.RawHeight);
        while (const TBitmap* bitmap = reader.Next()) {
            mpeg.AddFrame(bitmap);
            mpeg.AddSkippedFrames(o.Repeats);
            progress.Frame();
            ++frames;
        }
    }
    if (frames == 0) throw Exception(name + ": no frames (empty input)");
}

void EncodeDemo(const TOptions& o, TMpeg& mpeg, TStream* out, TProgress& progress) {
    TBitmap bitmap(640, 360, TPixelFormat::pf24bit);
    mpeg.Init(bitmap.Width(), bitmap.Height(), o.Scale, static_cast<std::uint8_t>(o.RateIndex), out);
    for (int frame = 0; frame < 16; ++frame) {  // four seconds at four grabs a second
        DrawScreen(bitmap, frame);
        mpeg.AddFrame(&bitmap);
        mpeg.AddSkippedFrames(o.Repeats);
        progress.Frame();
    }
}

void Run(const TOptions& o) {
    TOutput output(o.Out);
    TProgress progress;
    TMpeg* mpeg = new TMpeg;
    try {
        if (o.Demo)
            EncodeDemo(o, *mpeg, output.Stream, progress);
        else if (o.Raw)
            EncodeRaw(o, *mpeg, output.Stream, progress);
        else
            EncodeImages(o, *mpeg, output.Stream, progress);
    } catch (...) {
        progress.Finish();
        output.Stream->Discard = true;
        try {
            delete mpeg;
        } catch (...) {
        }
        throw;
    }
    progress.Finish();
    delete mpeg;  // writes the last bytes; a failure here throws like any other
    output.Commit();
}

void PrintError(std::string message) {
    // The encoder's texts may hold a carriage return, which would overwrite
    // the line on a terminal.
    for (char& c : message)
        if (c == '\r') c = ' ';
    std::fprintf(stderr, "mpeg1enc: %s\n", message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    try {
        for (int i = 1; i < argc; ++i)
            if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
                std::fputs(Usage, stdout);
                return 0;
            }
        options = ParseArgs(argc, argv);
    } catch (const Exception& e) {
        PrintError(e.Message);
        std::fputs(Usage, stderr);
        return 2;
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, OnSignal);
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
