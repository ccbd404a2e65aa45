// A connection to an X server and what every end-to-end test asks of its
// windows: the title of one, the close request a desktop sends, and what a
// window manager keeps and takes: its list of windows, WM_STATE, the
// activation a taskbar asks for.
#pragma once

#include <string>
#include <vector>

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
        Send(w, w, "WM_PROTOCOLS", static_cast<long>(XInternAtom(Dpy, "WM_DELETE_WINDOW", False)), NoEventMask);
    }

    // The windows the window manager manages (_NET_CLIENT_LIST): the
    // program's own, wherever the manager reparented them.
    std::vector<Window> Clients() {
        std::vector<Window> out;
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(Dpy, DefaultRootWindow(Dpy), XInternAtom(Dpy, "_NET_CLIENT_LIST", False), 0, 4096,
                               False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
            data) {
            const auto* w = reinterpret_cast<unsigned long*>(data);
            out.assign(w, w + n);
            XFree(data);
        }
        return out;
    }

    // WM_STATE as the window manager set it: 1 normal, 3 iconic (minimised), 0 none.
    long State(Window w) {
        Atom wmState = XInternAtom(Dpy, "WM_STATE", False), type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        long s = 0;
        if (XGetWindowProperty(Dpy, w, wmState, 0, 2, False, wmState, &type, &format, &n, &after, &data) ==
                Success &&
            data) {
            if (n > 0 && format == 32) s = reinterpret_cast<long*>(data)[0];
            XFree(data);
        }
        return s;
    }

    // What a taskbar sends when its button of the window is clicked: a
    // request to the window manager, through the root.
    void Activate(Window w) {
        Send(DefaultRootWindow(Dpy), w, "_NET_ACTIVE_WINDOW", 2 /* from a pager or taskbar */,
             SubstructureRedirectMask | SubstructureNotifyMask);
    }

    // The root's children, top-level windows where no window manager
    // reparents them (XWayland under sway).
    std::vector<Window> Children() {
        std::vector<Window> out;
        Window root = DefaultRootWindow(Dpy), parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(Dpy, root, &root, &parent, &kids, &n) && kids) out.assign(kids, kids + n);
        if (kids) XFree(kids);
        return out;
    }

    // The managed windows of that title, where they are on the screen.
    std::vector<Found> Managed(const std::string& title, bool viewableOnly = true) {
        XSync(Dpy, False);
        return Titled(Clients(), title, viewableOnly);
    }
    // The viewable top-level windows of that title, where they are on the screen.
    std::vector<Found> TopLevel(const std::string& title) {
        XSync(Dpy, False);
        return Titled(Children(), title, true);
    }

    // The windows of that title among these.
    std::vector<Found> Titled(const std::vector<Window>& among, const std::string& title, bool viewableOnly) {
        std::vector<Found> out;
        for (Window w : among) {
            if (Title(w) != title) continue;
            XWindowAttributes a;
            if (!XGetWindowAttributes(Dpy, w, &a)) continue;
            Found f;
            f.Id = w;
            f.Viewable = a.map_state == IsViewable;
            if (viewableOnly && !f.Viewable) continue;
            Window child = 0;
            XTranslateCoordinates(Dpy, w, DefaultRootWindow(Dpy), 0, 0, &f.X, &f.Y, &child);
            f.W = a.width;
            f.H = a.height;
            out.push_back(f);
        }
        return out;
    }

private:
    // A client message of that type about window w, sent to target: its
    // first datum first, the time (CurrentTime) second.
    void Send(Window target, Window w, const char* type, long first, long mask) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(Dpy, type, False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = first;
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(Dpy, target, False, mask, &ev);
        XSync(Dpy, False);
    }
};

}  // namespace e2e
