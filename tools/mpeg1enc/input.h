// The tool's inputs: a file or standard input read through a buffer, and a
// thread that reads the next frame while the encoder codes this one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graphics.h"

// strerror of the current errno.
std::string ErrnoText();

// A BMP or PNG file, told apart by its first bytes, into bitmap: its headers
// first, then exactly what they call for, so that memory stays within what
// the largest picture taken needs whatever the file claims or holds. Devices
// are refused unread. Throws Exception naming the file; returns true for an
// animated PNG, whose default picture bitmap holds.
bool LoadPicture(const std::string& name, TBitmap& bitmap);

// An input file or standard input ("-"), closed at the end. Standard input on
// a terminal is refused: frames are never typed, the pipe was forgotten.
struct TInputFile {
    explicit TInputFile(const std::string& input);
    ~TInputFile();
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;
    std::string Name;  // the file's name, or "standard input"
    int Fd = -1;
};

// Reads from a descriptor through a buffer. Waits for input in short polls,
// so that a pipe that stalls cannot keep the program from ending once stop
// is set (after an error elsewhere): the read then throws.
class TInput {
public:
    TInput(int fd, std::string name, const std::atomic<bool>& stop);

    // Fills buf up to size bytes or to the end of the input; returns the bytes read.
    std::size_t Read(std::uint8_t* buf, std::size_t size);

    enum class TLine { Line, End, Cut, Long };
    // A line without its line feed, of at most max bytes. End: the input ended
    // before it; Cut: it ended inside it; Long: no line feed within max bytes.
    // line holds what was read in each case, and reading goes on after it.
    TLine ReadLine(std::string& line, std::size_t max);

    const std::string Name;

private:
    bool Refill();
    std::size_t ReadSome(std::uint8_t* buf, std::size_t size);

    const int FFd;
    const std::atomic<bool>& FStop;
    std::vector<std::uint8_t> FBuf;
    std::size_t FPos = 0, FEnd = 0;
};

// Runs fill(slot) on a thread of its own for slots 0 and 1 in turn, so that
// reading the next frame overlaps the coding of this one. fill returns false
// at the end of the input and throws what reading met. The destructor sets
// stop and waits for the thread, so fill must give up soon once stop is set
// (TInput does).
class TPrefetch {
public:
    TPrefetch(std::function<bool(int)> fill, std::atomic<bool>& stop);
    ~TPrefetch();
    TPrefetch(const TPrefetch&) = delete;
    TPrefetch& operator=(const TPrefetch&) = delete;

    // The slot of the next frame, or -1 at the end of the input; throws what
    // reading met, once the frames read before it have been handed out. The
    // slot stays the caller's until the next call.
    int Next();

private:
    void Run();

    std::function<bool(int)> FFill;
    std::atomic<bool>& FStop;
    std::mutex FMutex;
    std::condition_variable FChanged;
    int FFull = 0;        // frames read and not yet given back
    int FRead = 0;        // the slot Next hands out next
    bool FTaken = false;  // the caller holds a frame
    bool FEnded = false;
    std::string FError;
    std::thread FThread;  // last: starts once everything above is made
};
