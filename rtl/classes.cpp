/*
 * Writes bytes to a disk file, over Win32 handles or POSIX descriptors by platform, or appends
 * them to a vector in memory. A file constructor that cannot open its file throws, so a finished
 * TFileStream holds an open one until its destructor closes it. WriteBuffer loops over partial
 * writes and adds to FSize only once the whole request is done. During a write FSize therefore
 * still marks where that write began, and the failure path cuts the file back to it.
 */
#include "classes.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "widestr.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char* const kWriteError = "Stream write error";

#ifdef _WIN32
// The system allocates the text and LocalFree releases it. Trailing line ends and blanks go;
// without a message, code 5 reads "System error 5".
std::string SystemReason(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n && text) {
        while (n && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
        out = Narrow(text, static_cast<int>(n));
    }
    if (text) LocalFree(text);
    if (out.empty()) out = "System error " + std::to_string(code);
    return out;
}
#endif

}  // namespace

#ifdef _WIN32

TFileStream::TFileStream(const std::string& fileName) : FFileName(fileName) {
    HANDLE h = CreateFileW(Widen(fileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + SystemReason(GetLastError()));
    FHandle = h;
}

TFileStream::~TFileStream() {
    if (FHandle) CloseHandle(static_cast<HANDLE>(FHandle));
}

void TFileStream::WriteBuffer(const void* buffer, std::size_t count) {
    const char* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // WriteFile counts in 32 bits, so a request goes out in pieces of at most 1 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(FHandle), p + done, chunk, &written, nullptr) || written == 0) {
            // Take back whatever part of this write did land.
            LARGE_INTEGER pos;
            pos.QuadPart = static_cast<LONGLONG>(FSize);
            // SetEndOfFile cuts at the file pointer, so the pointer must go back first.
            SetFilePointerEx(static_cast<HANDLE>(FHandle), pos, nullptr, FILE_BEGIN);
            SetEndOfFile(static_cast<HANDLE>(FHandle));
            throw EWriteError(kWriteError);
        }
        done += written;
    }
    FSize += count;
}

#else

TFileStream::TFileStream(const std::string& fileName) : FFileName(fileName) {
    int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Saved first, since building the message may change errno.
        int err = errno;
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(err));
    }
    FHandle = fd;
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::WriteBuffer(const void* buffer, std::size_t count) {
    const char* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(FHandle, p + done, count - done);
        // A signal came before any byte was written; the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Take back whatever part of this write did land, so that a retry
            // writes the same bytes once.
            if (done > 0) {
                // Truncation leaves the file offset alone. If 300 of 500 bytes land after 1000,
                // the offset is 1300, and without the seek a retry would leave a gap of 300 zero
                // bytes.
                if (::ftruncate(FHandle, static_cast<off_t>(FSize)) == 0)
                    ::lseek(FHandle, static_cast<off_t>(FSize), SEEK_SET);
            }
            throw EWriteError(kWriteError);
        }
        done += static_cast<std::size_t>(n);
    }
    FSize += count;
}

#endif

void TMemoryStream::WriteBuffer(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    FBytes.insert(FBytes.end(), p, p + count);
    ++FWriteCount;
}
