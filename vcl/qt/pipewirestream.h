// The PipeWire stream of one granted monitor, on the connection the portal
// handed over.
//
// One thread: PipeWire's loop runs inside the Qt event loop. Its epoll fd is
// watched by a socket notifier and the loop is iterated, without waiting,
// whenever the fd is readable and once more at every grab (Pump); so the
// stream's callbacks run on the GUI thread between other events and the
// newest frame needs no lock. Each frame is copied out of its buffer when it
// arrives, on the GUI thread: where the compositor sends damage, only the
// damaged parts that differ (and one band of rows in turn), so buffers go
// back at once and a tick reads only what changed; else the whole frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "streamframe.h"

class QSocketNotifier;
struct pw_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_stream;

#include <spa/utils/hook.h>

namespace vcl {

class TPipeWireStream {
public:
    TPipeWireStream();
    ~TPipeWireStream();
    TPipeWireStream(const TPipeWireStream&) = delete;
    TPipeWireStream& operator=(const TPipeWireStream&) = delete;

    // Connects to node over fd (taken, also when this throws); cursorMode
    // kCursorMetadata asks for the cursor beside the frames. Throws an
    // Exception whose message says why.
    void Connect(int fd, std::uint32_t node, unsigned cursorMode);
    // Runs what PipeWire has for us now, without waiting.
    void Pump();
    void Close();

    const TNewestFrame& Frame() const { return FFrame; }
    // The newest frame into target where it changed (TNewestFrame::TakeChanges).
    TScreenChanges TakeChanges(TBitmap& target, const TRect& recheck) { return FFrame.TakeChanges(target, recheck); }
    const TStreamCursor& Cursor() const { return FCursor; }
    // The size the stream last negotiated (0 x 0 until it has one); a new
    // one comes with each mode change of the monitor.
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // The stream took in its first frame.
    std::function<void()> OnFirstFrame;
    // The stream stopped or failed: what to say during a recording, and what
    // to say while the source still waits for its first picture (either may
    // be empty: nothing to say in that state).
    std::function<void(const std::string& whileRecording, const std::string& beforeFirst)> OnStop;

private:
    friend struct TPipeWireEvents;  // PipeWire's callbacks
    void Stop(const std::string& whileRecording, const std::string& beforeFirst) {
        if (OnStop) OnStop(whileRecording, beforeFirst);
    }

    pw_loop* FLoop = nullptr;
    QSocketNotifier* FNotifier = nullptr;
    pw_context* FContext = nullptr;
    pw_core* FCore = nullptr;
    pw_registry* FRegistry = nullptr;
    pw_stream* FStream = nullptr;
    spa_hook FStreamHook{}, FCoreHook{}, FRegistryHook{};
    std::uint32_t FNode = 0;
    unsigned FCursorMode = 0;
    int FWidth = 0, FHeight = 0;
    TStreamPixels FLayout = TStreamPixels::BGRx;
    TNewestFrame FFrame;
    TStreamCursor FCursor;
};

}  // namespace vcl
