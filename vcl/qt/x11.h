// What the X11 files of the Linux backend share: a trap for X errors and the
// services' constructors. Xlib's macros (None, Bool, KeyPress, ...) break
// Qt's headers, so this header names the display only as Xlib's struct and a
// file that includes Xlib includes it after Qt.
#pragma once

#include <memory>

#include "capture.h"
#include "hotkey.h"

struct _XDisplay;

namespace vcl {

// The primary screen's rectangle on the root window (see x11capture.cpp),
// asked of the server.
TRect X11PrimaryRect(_XDisplay* dpy);

// Capture of the primary screen over dpy, which stays the caller's.
std::unique_ptr<ICaptureSource> CreateX11Capture(_XDisplay* dpy);

// Hot keys as passive key grabs, on an X connection of their own whose
// events the Qt loop reads.
std::unique_ptr<IHotKeys> CreateX11HotKeys();

}  // namespace vcl

#ifdef _X11_XLIB_H_  // only for files that include Xlib
namespace vcl {

// X errors. Xlib's default handler ends the process, so calls that may fail
// for reasons outside our control (a key held by another client, shared memory
// on a remote display, a screen that shrank under a grab) run with this one.
inline int GXErrorCode = 0;

inline int RecordXError(Display*, XErrorEvent* e) {
    if (GXErrorCode == 0) GXErrorCode = e->error_code;
    return 0;
}

class TXErrorTrap {
public:
    // synced: the caller has just had a reply on the connection, so no
    // earlier request's error can still come; else one sync first.
    explicit TXErrorTrap(Display* dpy, bool synced = false) : FDpy(dpy) {
        if (!synced) XSync(FDpy, False);
        GXErrorCode = 0;
        FOld = XSetErrorHandler(RecordXError);
    }
    ~TXErrorTrap() { XSetErrorHandler(FOld); }
    TXErrorTrap(const TXErrorTrap&) = delete;
    TXErrorTrap& operator=(const TXErrorTrap&) = delete;
    // Waits for every request so far and returns the first error, 0 if none.
    int Check() {
        XSync(FDpy, False);
        return GXErrorCode;
    }
    void Clear() { GXErrorCode = 0; }

private:
    Display* FDpy;
    int (*FOld)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace vcl
#endif
