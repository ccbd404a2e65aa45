/*
 * Writes the stream either straight to a descriptor (standard output, a device or a FIFO) or to a
 * temporary file beside the target, which Commit renames into place. TOutput's constructor chooses
 * the way and makes the TFdStream that does the writing. A temporary file not committed is removed
 * by the destructor, or by the signal handler through TempPath. Commit closes the descriptor, so
 * it must follow the last write.
 */
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input.h"
#include "sysutils.h"

namespace {

// Path of the temporary output, for the signal handler; fixed storage so that
// the handler only calls async-signal-safe functions.
char TempPath[4096];

void OnSignal(int sig) {
    if (TempPath[0]) unlink(TempPath);
    // Raised again under the default action, so that the parent sees a death by this signal and
    // not an ordinary exit.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void RemoveOutputOnSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, OnSignal);
}

void TFdStream::WriteBuffer(const void* buffer, std::size_t count) {
    if (Discard) return;
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t n = write(FFd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError("Stream write error (" + ErrnoText() + ")");
        p += n;
        // A write may take only part: of 10000 bytes, 4096 taken leave 5904 for the next round.
        count -= static_cast<std::size_t>(n);
        Written += static_cast<std::size_t>(n);
    }
}

// Needed because rename would replace a link itself, not the file it points to. A path that does
// not exist is returned as it is.
std::string FollowLinks(const std::string& path) {
    std::string p = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        // The kernel's own limit for a path.
        if (hops == 40) throw Exception(path + ": cannot write: too many levels of symbolic links");
        char buf[4096];
        const ssize_t n = readlink(p.c_str(), buf, sizeof buf);
        if (n < 0) throw Exception(path + ": cannot write: " + ErrnoText());
        // readlink cuts a long target without an error, so a full buffer may hold only part of it.
        if (static_cast<std::size_t>(n) == sizeof buf) throw Exception(path + ": cannot write: path too long");
        std::string target(buf, static_cast<std::size_t>(n));
        // A relative target is relative to the link's own directory.
        const auto slash = p.rfind('/');
        // A link v/out.mpg to ../a.mpg gives v/../a.mpg.
        if (target[0] != '/' && slash != std::string::npos) target = p.substr(0, slash + 1) + target;
        p = target;
    }
}

TOutput::TOutput(const std::string& out) : Name(out == "-" ? "standard output" : out) {
    if (out == "-") {
        FFd = 1;
        FOwnFd = false;
        Stream = new TFdStream(FFd);
        return;
    }
    FTarget = FollowLinks(out);
    struct stat st {};
    if (stat(FTarget.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) throw Exception(out + ": cannot write: Is a directory");
        // A device or a FIFO is never replaced by a file.
        FFd = open(FTarget.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (FFd < 0) throw Exception(out + ": cannot write: " + ErrnoText());
        Stream = new TFdStream(FFd);
        return;
    }
    const auto slash = FTarget.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : FTarget.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? FTarget : FTarget.substr(slash + 1);
    if (base.empty()) throw Exception(out + ": not a file name");
    // Same directory as the target, as rename cannot cross file systems: /v/out.mpg gets
    // /v/.out.mpg.XXXXXX.
    std::string name = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
    if (name.size() >= sizeof TempPath) throw Exception(out + ": path too long");
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    FFd = mkostemp(buf.data(), O_CLOEXEC);
    if (FFd < 0) throw Exception(out + ": cannot create a file in " + dir + ": " + ErrnoText());
    FTemp = buf.data();
    FStraight = false;
    std::memcpy(TempPath, FTemp.c_str(), FTemp.size() + 1);
    // mkstemp makes the file private; give it the mode a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(FFd, 0666 & ~mask);
    Stream = new TFdStream(FFd);
}

TOutput::~TOutput() {
    delete Stream;
    if (FFd >= 0 && FOwnFd) close(FFd);
    if (!FTemp.empty()) unlink(FTemp.c_str());
    TempPath[0] = 0;
}

void TOutput::Commit() {
    const int fd = FFd;
    // Cleared first, so that the destructor does not close the descriptor again if an error is
    // thrown below.
    FFd = -1;
    if (!FOwnFd) return;
    if (close(fd) != 0) throw Exception(Name + ": write failed: " + ErrnoText());
    if (FTemp.empty()) return;
    // On failure FTemp stays set and the destructor removes the file.
    if (rename(FTemp.c_str(), FTarget.c_str()) != 0) throw Exception(Name + ": cannot write: " + ErrnoText());
    FTemp.clear();
    TempPath[0] = 0;
}
