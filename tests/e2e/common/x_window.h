// A connection to an X server and what every end-to-end test asks of its
// windows: the title of one, and the close request a desktop sends.
#pragma once

#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace e2e {

class XConnection {
public:
    XConnection() : Dpy(XOpenDisplay(nullptr)) {}
    ~XConnection() {
        if (Dpy) XCloseDisplay(Dpy);
    }
    Display* Dpy;

    struct Found {
        Window Id = 0;
        int X = 0, Y = 0, W = 0, H = 0;
        bool Viewable = false;
    };

    std::string Title(Window w) {
        Atom utf8 = XInternAtom(Dpy, "UTF8_STRING", False), name = XInternAtom(Dpy, "_NET_WM_NAME", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string t;
        if (XGetWindowProperty(Dpy, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            t.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return t;
    }

    // What a window manager's close button or a taskbar's "close" sends.
    void AskToClose(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(Dpy, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(Dpy, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(Dpy, w, False, NoEventMask, &ev);
        XSync(Dpy, False);
    }
};

}  // namespace e2e
