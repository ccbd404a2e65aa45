#include "output.h"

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
        count -= static_cast<std::size_t>(n);
        Written += static_cast<std::size_t>(n);
    }
}

TOutput::TOutput(const std::string& out) : FOut(out) {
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

TOutput::~TOutput() {
    delete Stream;
    if (FFd >= 0) close(FFd);
    if (!FTemp.empty()) unlink(FTemp.c_str());
    TempPath[0] = 0;
}

void TOutput::Commit() {
    const int fd = FFd;
    FFd = -1;
    if (close(fd) != 0) throw Exception(FOut + ": write failed: " + ErrnoText());
    if (rename(FTemp.c_str(), FOut.c_str()) != 0) throw Exception(FOut + ": cannot write: " + ErrnoText());
    FTemp.clear();
    TempPath[0] = 0;
}
