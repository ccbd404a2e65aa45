/*
 * Loads single pictures from files, and supplies stoppable buffered reading and a read-ahead
 * thread for longer inputs. LoadPicture takes the first bytes through a TInput, picks the PNG or
 * BMP reader by signature, and puts the file name in front of their errors. TInput serves both
 * blocks and lines from one buffer, so the two kinds of read can be mixed on a descriptor.
 * TPrefetch runs a fill function on its own thread and passes slot numbers 0 and 1 to the consumer
 * in turn, with one mutex and one condition variable between them.
 */
#include "input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "bmpread.h"
#include "pngread.h"
#include "sysutils.h"
#include "y4mread.h"

// Reads errno at the moment of the call, so it belongs directly after the call that failed.
std::string ErrnoText() { return std::strerror(errno); }

namespace {

// Closes a descriptor at the end of a scope.
struct TFd {
    int Fd;
    ~TFd() { close(Fd); }
};

const char* KindOfFile(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    // Null means the file may be read as a picture: regular files and pipes come here.
    return nullptr;
}

// The rows of a BMP file whose headers are in head (got bytes of the file):
// what lies between them is read past, the rows read into memory of their
// own size, so that nothing beyond the headers' word is ever held.
void ReadBmpFile(TInput& in, const struct stat& st, const std::uint8_t* head, std::size_t got, TBitmap& bitmap) {
    const TBmpLayout l = ReadBmpHeaders(head, got);
    // Only a regular file has a length known in advance; a pipe that is too short is noticed when
    // its reads run out. Checking here also precedes the allocation of the rows.
    if (S_ISREG(st.st_mode)) CheckBmpFileSize(l, static_cast<std::uint64_t>(st.st_size));
    std::uint64_t pos = got;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(l.PixelBytes));
    std::size_t have = 0;
    // The head usually overlaps the rows: with 150 bytes got and rows starting at 54, up to 96
    // bytes of pixels are in it already and cannot be read again.
    if (l.PixelOffset < got) {
        have = static_cast<std::size_t>(std::min<std::uint64_t>(got - l.PixelOffset, l.PixelBytes));
        std::memcpy(pixels.data(), head + l.PixelOffset, have);
    } else {
        std::uint8_t skip[65536];
        // The gap is read and dropped, not seeked over, because the input may be a pipe.
        while (pos < l.PixelOffset) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof skip, l.PixelOffset - pos));
            const std::size_t n = in.Read(skip, want);
            pos += n;
            if (n < want) CheckBmpFileSize(l, pos);  // throws: the file ends before its rows
        }
    }
    const std::size_t rest = pixels.size() - have;
    const std::size_t n = in.Read(pixels.data() + have, rest);
    if (n < rest) CheckBmpFileSize(l, l.PixelOffset + have + n);  // throws
    ReadBmpPixels(l, pixels.data(), bitmap);
}

}  // namespace

bool LoadPicture(const std::string& name, TBitmap& bitmap) {
    const TFd fd{open(name.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.Fd < 0) throw Exception(name + ": cannot open: " + ErrnoText());
    struct stat st {};
    // Asks about the open descriptor, not the name, so the answer is for the very file that is
    // read below.
    if (fstat(fd.Fd, &st) != 0) throw Exception(name + ": cannot read: " + ErrnoText());
    // A device may never end (/dev/zero); nothing of one is read.
    if (const char* kind = KindOfFile(st.st_mode)) throw Exception(name + ": not a picture file (" + kind + ")");
    std::atomic<bool> stop{false};
    TInput in(fd.Fd, name, stop);
    std::uint8_t head[BmpHeadBytes];
    // Read comes back short only at the end of the input, so got below the full size means that
    // head holds the whole file.
    const std::size_t got = in.Read(head, sizeof head);
    try {
        if (IsPng(head, got))
            return ReadPng(head, got, [&](std::uint8_t* buf, std::size_t size) { return in.Read(buf, size); }, bitmap);
        if (got >= 2 && head[0] == 'B' && head[1] == 'M') {
            ReadBmpFile(in, st, head, got, bitmap);
            return false;
        }
    } catch (const EPngError& e) {
        // Only the format readers' errors need the name added; those thrown by TInput carry it
        // already and pass these handlers by.
        throw Exception(name + ": " + e.Message);
    } catch (const EBmpError& e) {
        throw Exception(name + ": " + e.Message);
    }
    if (IsY4m(head, got)) throw Exception(name + ": a YUV4MPEG2 stream; name it .y4m, or give it on standard input (-)");
    throw Exception(name + ": not a BMP or PNG file (" + (got == 0 ? "it is empty" : "its first bytes are neither") + ")");
}

TInputFile::TInputFile(const std::string& input) {
    const bool stdinput = input == "-";
    Name = stdinput ? "standard input" : input;
    Fd = stdinput ? 0 : open(input.c_str(), O_RDONLY);
    if (Fd < 0) throw Exception(Name + ": cannot open: " + ErrnoText());
    if (stdinput && isatty(0) == 1)
        throw Exception("standard input is a terminal; pipe the frames in (e.g. ffmpeg -i in.mp4 -f yuv4mpegpipe - | mpeg1enc -o out.mpg -)");
}

TInputFile::~TInputFile() {
    // Descriptor 0 is standard input and is left open.
    if (Fd > 0) close(Fd);
}

// The unread bytes are those from FPos up to FEnd in the 65536-byte FBuf.
TInput::TInput(int fd, std::string name, const std::atomic<bool>& stop)
    : Name(std::move(name)), FFd(fd), FStop(stop), FBuf(1 << 16) {}

// Blocks until size bytes are there or the input ends. With 100 bytes buffered and 70000 wanted,
// it takes the 100 and reads directly while at least 65536 are still missing, then gets the
// remainder through the buffer.
std::size_t TInput::Read(std::uint8_t* buf, std::size_t size) {
    std::size_t got = std::min(size, FEnd - FPos);
    std::memcpy(buf, FBuf.data() + FPos, got);
    FPos += got;
    while (got < size) {
        // Large reads go straight into the caller's memory.
        if (size - got >= FBuf.size()) {
            const std::size_t n = ReadSome(buf + got, size - got);
            if (n == 0) break;
            got += n;
            continue;
        }
        if (!Refill()) break;
        const std::size_t n = std::min(size - got, FEnd - FPos);
        std::memcpy(buf + got, FBuf.data() + FPos, n);
        FPos += n;
        got += n;
    }
    return got;
}

// Line is a complete line without its line feed, possibly empty; End is the end of input with
// nothing read, Cut an end in mid-line. Long means that more than max bytes came before a line
// feed: line then holds the first max, and the rest stays unread.
TInput::TLine TInput::ReadLine(std::string& line, std::size_t max) {
    line.clear();
    for (;;) {
        if (FPos == FEnd && !Refill()) return line.empty() ? TLine::End : TLine::Cut;
        const std::uint8_t* begin = FBuf.data() + FPos;
        const std::size_t avail = FEnd - FPos;
        const void* lf = std::memchr(begin, '\n', avail);
        const std::size_t n = lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - begin) : avail;
        if (line.size() + n > max) {
            const std::size_t taken = max - line.size();
            line.append(reinterpret_cast<const char*>(begin), taken);
            FPos += taken;
            return TLine::Long;
        }
        line.append(reinterpret_cast<const char*>(begin), n);
        FPos += lf ? n + 1 : n;
        if (lf) return TLine::Line;
    }
}

// Overwrites the buffer from its start, so it may be called only when FPos has reached FEnd, as
// both callers ensure.
bool TInput::Refill() {
    FPos = 0;
    FEnd = ReadSome(FBuf.data(), FBuf.size());
    return FEnd > 0;
}

// One read of up to size bytes; 0 at the end of the input.
std::size_t TInput::ReadSome(std::uint8_t* buf, std::size_t size) {
    for (;;) {
        if (FStop) throw Exception(Name + ": reading stopped");
        pollfd p{FFd, POLLIN, 0};
        // The 100 ms limit brings the loop back to the stop flag even when a pipe stays silent.
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) throw Exception(Name + ": cannot read: " + ErrnoText());
        if (ready <= 0) continue;
        // A hang-up also ends the poll; read then reports it as 0 bytes, the end of the input.
        const ssize_t n = read(FFd, buf, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) throw Exception(Name + ": cannot read: " + ErrnoText());
        return static_cast<std::size_t>(n);
    }
}

TPrefetch::TPrefetch(std::function<bool(int)> fill, std::atomic<bool>& stop) : FFill(std::move(fill)), FStop(stop) {
    // Started in the body, once all members are constructed, since Run uses them at once.
    FThread = std::thread([this] { Run(); });
}

TPrefetch::~TPrefetch() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        // Set under the mutex, so that Run cannot test the flag, miss the change and then sleep
        // through the notification. A fill that reads through a TInput with the same flag is
        // stopped too; join waits for it.
        FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
}

// The slot returned belongs to the caller until the next call, which gives it back to the thread.
int TPrefetch::Next() {
    std::unique_lock<std::mutex> lock(FMutex);
    if (FTaken) {  // the caller is done with the previous frame
        FTaken = false;
        --FFull;
        FChanged.notify_all();
    }
    FChanged.wait(lock, [this] { return FFull > 0 || FEnded; });
    // Frames filled before an end or an error are handed out first. Both outcomes persist, so
    // later calls give the same -1 or exception.
    if (FFull == 0) {
        if (!FError.empty()) throw Exception(FError);
        return -1;
    }
    FTaken = true;
    const int slot = FRead;
    FRead ^= 1;
    return slot;
}

void TPrefetch::Run() {
    int slot = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FMutex);
            // FFull includes the slot the caller is holding: with slot 0 taken and slot 1 filled
            // it is 2, and the thread waits for Next to release slot 0.
            FChanged.wait(lock, [this] { return FFull < 2 || FStop.load(); });
            if (FStop) return;
        }
        std::string error;
        bool end = false;
        try {
            // Runs without the mutex, so Next can hand over the other slot meanwhile. An exception
            // leaving the thread would end the program, so its text is stored for Next to throw.
            end = !FFill(slot);
        } catch (const Exception& e) {
            error = e.Message;
            end = true;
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
