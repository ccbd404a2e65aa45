// The tool's output. A regular file (new or replaced) is written to a
// temporary file beside it and renamed over it only when the run has
// succeeded, so that a failed run leaves an existing file as it was and no
// half-written one behind; a symbolic link is followed, so the file it points
// to gets the stream and the link stays. What cannot be replaced (standard
// output, given as "-", a character device, a FIFO) is written straight
// through: a failed run there leaves what was written.
#pragma once

#include <sys/types.h>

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

class TOutput {
public:
    explicit TOutput(const std::string& out);
    ~TOutput();
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

    // Ends the output: closes the file and renames it over OUT.
    void Commit();

    // Written straight through: what a failed run wrote stays there.
    bool Straight() const { return FStraight; }

    const std::string Name;  // OUT as given, or "standard output"
    TFdStream* Stream = nullptr;

private:
    std::string FTarget;  // where the stream goes once links are followed
    std::string FTemp;
    int FFd = -1;
    bool FOwnFd = true;
    bool FStraight = true;
};

// The file a path names once symbolic links are followed, as far as they
// lead: a link to nothing gives the path it points to. Throws Exception on a
// loop of links.
std::string FollowLinks(const std::string& path);

// From here on SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary
// file of the TOutput alive at the time before they end the program.
void RemoveOutputOnSignals();
