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

#include "sysutils.h"

std::string ErrnoText() { return std::strerror(errno); }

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

TInputFile::TInputFile(const std::string& input) {
    const bool stdinput = input == "-";
    Name = stdinput ? "standard input" : input;
    Fd = stdinput ? 0 : open(input.c_str(), O_RDONLY);
    if (Fd < 0) throw Exception(Name + ": cannot open: " + ErrnoText());
    if (stdinput && isatty(0) == 1)
        throw Exception("standard input is a terminal; pipe the frames in (e.g. ffmpeg -i in.mp4 -f yuv4mpegpipe - | mpeg1enc -o out.mpg -)");
}

TInputFile::~TInputFile() {
    if (Fd > 0) close(Fd);
}

TInput::TInput(int fd, std::string name, const std::atomic<bool>& stop)
    : Name(std::move(name)), FFd(fd), FStop(stop), FBuf(1 << 16) {}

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
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) throw Exception(Name + ": cannot read: " + ErrnoText());
        if (ready <= 0) continue;
        const ssize_t n = read(FFd, buf, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) throw Exception(Name + ": cannot read: " + ErrnoText());
        return static_cast<std::size_t>(n);
    }
}

TPrefetch::TPrefetch(std::function<bool(int)> fill, std::atomic<bool>& stop) : FFill(std::move(fill)), FStop(stop) {
    FThread = std::thread([this] { Run(); });
}

TPrefetch::~TPrefetch() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
}

int TPrefetch::Next() {
    std::unique_lock<std::mutex> lock(FMutex);
    if (FTaken) {  // the caller is done with the previous frame
        FTaken = false;
        --FFull;
        FChanged.notify_all();
    }
    FChanged.wait(lock, [this] { return FFull > 0 || FEnded; });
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
            FChanged.wait(lock, [this] { return FFull < 2 || FStop.load(); });
            if (FStop) return;
        }
        std::string error;
        bool end = false;
        try {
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
