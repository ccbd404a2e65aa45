// Where the recorder's pictures come from: a capture source for the primary
// screen. The core takes its size and one grab with the cursor per tick;
// a backend chooses the source at start-up (vcl/qt: X11, or on a Wayland
// desktop the ScreenCast portal with PipeWire; vcl/win32: GDI; vcl/headless:
// a picture in memory) and each source has a file of its own.
//
// A source may need the user's leave before it can deliver (a desktop that
// asks whether the screen may be shared): Open does that before a recording
// starts, Close gives the screen back when it stops. Sources that need
// neither keep the defaults, which do nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backend.h"
#include "sysutils.h"

namespace vcl {

// Raised by Open when the program was asked to end while the source was
// still waiting for the user: nothing to show, the recording does not start.
class ECaptureAbandoned : public Exception {
public:
    ECaptureAbandoned() : Exception("The screen capture was abandoned.") {}
};

// What a source knows of the screen's changes between two grabs into the
// same bitmap.
struct TScreenChanges {
    bool All = true;           // anything may have changed
    std::vector<TRect> Rects;  // else only pixels inside these may differ
};

class ICaptureSource {
public:
    virtual ~ICaptureSource() = default;

    // Readies the source for a recording. May run a nested loop (timers and
    // hot keys go on) while the user answers; throws an Exception whose
    // message says why when capture is refused or not possible. After a
    // successful Open, ScreenSize is the size every grab of the recording has.
    virtual void Open() {}
    // Ends what Open began; harmless on a source that is not open.
    virtual void Close() {}
    // Called by the backend when the program's loop is asked to end: a wait
    // of Open still under way returns at once, and that Open throws
    // ECaptureAbandoned. An Open begun later asks afresh.
    virtual void Abandon() {}

    // Size of the primary screen in pixels, as it is now.
    virtual TPoint ScreenSize() = 0;
    // The screen's top-left target.Width() x target.Height() pixels into
    // target (32 bits). Pixels the source cannot deliver come out black.
    virtual void Grab(TBitmap& target) = 0;
    // As Grab, into a 32-bit target of the screen's size that still holds
    // what the previous GrabChanges of this recording put there: brings it up
    // to date and says where it may differ from before. Every pixel of
    // recheck is read from the screen again whatever the source knows, so
    // that a change the source missed reaches the picture all the same; the
    // changes include what of it differs (or all of it, for a source that
    // does not compare). A source that checks its pixels otherwise (each
    // frame as it arrives) may take recheck as a hint. A recheck of the
    // whole target is a grab of everything. A source that knows nothing of
    // changes grabs everything, as here.
    virtual TScreenChanges GrabChanges(TBitmap& target, const TRect& recheck) {
        (void)recheck;
        Grab(target);
        return {};
    }
    // The cursor as it is drawn into a grab, and its position on the screen
    // grabbed (the image's top-left goes there).
    virtual TCursorImage CursorImage() = 0;
    virtual TPoint CursorPos() = 0;

    // Set by the core (SetCaptureEnded, which runs the handler through the
    // application's Dispatch): called from the loop, on the GUI thread, when
    // an open source ends on its own (the user stopped sharing the screen),
    // with a sentence saying why. Sources that never end leave it uncalled.
    std::function<void(const std::string& why)> OnEnded;
};

}  // namespace vcl
