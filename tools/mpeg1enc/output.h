// The tool's output: the stream goes to a temporary file beside OUT, renamed
// over it only when the run has succeeded, so that a failed run leaves an
// existing OUT as it was and no half-written one behind.
#pragma once

#include <cstddef>
#include <string>

#include "classes.h"

// A file descriptor as an output stream. Once discarded (the run has failed
// and the file will be removed) it swallows the encoder's final flush.
class TFdStream : public TStream {
public:
    explicit TFdStream(int fd) : FFd(fd) {}
    void WriteBuffer(const void* buffer, std::size_t count) override;
    bool Discard = false;
    std::size_t Written = 0;

private:
    int FFd;
};

// The temporary file beside OUT; removed unless Commit renamed it.
class TOutput {
public:
    explicit TOutput(const std::string& out);
    ~TOutput();
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

    // Closes the file and renames it over OUT.
    void Commit();

    TFdStream* Stream = nullptr;

private:
    std::string FOut;
    std::string FTemp;
    int FFd = -1;
};

// From here on SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary
// file of the TOutput alive at the time before they end the program.
void RemoveOutputOnSignals();
