// The X server as the Linux end-to-end tests see it: the backend of the test
// process itself, the root window's picture, windows by title, the cursor,
// and decoded pictures against what the screen showed.
#pragma once

#include <cmath>
#include <memory>

#include "../common/e2e_program.h"
#include "backend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace e2e {

inline void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// The platform backend of this process, made on first use.
inline std::unique_ptr<vcl::IBackend> GBackend;

inline vcl::IBackend& B() {
    static char* argv[] = {program_invocation_short_name, nullptr};
    if (!GBackend) GBackend = vcl::CreatePlatformBackend(1, argv);
    return *GBackend;
}

// The application object goes before the process's own exit: Qt's clean-up
// needs its statics still alive.
struct BackendEnd : ::testing::Environment {
    void TearDown() override { GBackend.reset(); }
};
inline const auto* GBackendEnd = ::testing::AddGlobalTestEnvironment(new BackendEnd);

// Runs the backend's loop until pred holds or ms have passed; true if it held.
inline bool RunUntil(const std::function<bool()>& pred, int ms = 5000) {
    if (pred()) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int id = B().StartTimer(5, [&] {
        if (pred() || std::chrono::steady_clock::now() > end) B().ExitLoop();
    });
    B().RunLoop();
    B().StopTimer(id);
    return pred();
}

class XView {
public:
    XView() : Dpy(XOpenDisplay(nullptr)) {}
    ~XView() {
        if (Dpy) XCloseDisplay(Dpy);
    }
    Display* Dpy;

    void SetRootPicture(const TBitmap& pic) {
        Window root = DefaultRootWindow(Dpy);
        const int scr = DefaultScreen(Dpy);
        const unsigned w = static_cast<unsigned>(pic.Width()), h = static_cast<unsigned>(pic.Height());
        const unsigned depth = static_cast<unsigned>(DefaultDepth(Dpy, scr));
        Pixmap pm = XCreatePixmap(Dpy, root, w, h, depth);
        XImage* img = XCreateImage(Dpy, DefaultVisual(Dpy, scr), depth, ZPixmap, 0, nullptr, w, h, 32, 0);
        img->data = static_cast<char*>(std::malloc(static_cast<size_t>(img->bytes_per_line) * h));
        for (int y = 0; y < pic.Height(); ++y)
            for (int x = 0; x < pic.Width(); ++x) XPutPixel(img, x, y, pic.Pixel(x, y));
        GC gc = XCreateGC(Dpy, pm, 0, nullptr);
        XPutImage(Dpy, pm, gc, img, 0, 0, 0, 0, w, h);
        XFreeGC(Dpy, gc);
        XDestroyImage(img);
        XSetWindowBackgroundPixmap(Dpy, root, pm);
        XClearWindow(Dpy, root);
        XFreePixmap(Dpy, pm);
        XSync(Dpy, False);
    }

    // The root window's rectangle as the server has it, from XGetImage.
    TBitmap Root(int left, int top, int w, int h) {
        TBitmap out(w, h, TPixelFormat::pf32bit);
        XImage* img = XGetImage(Dpy, DefaultRootWindow(Dpy), left, top, static_cast<unsigned>(w),
                                static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (!img) return TBitmap(0, 0, TPixelFormat::pf32bit);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.SetPixel(x, y, static_cast<std::uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF);
        XDestroyImage(img);
        return out;
    }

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

    struct Found {
        Window Id = 0;
        int X = 0, Y = 0, W = 0, H = 0;
        bool Viewable = false;
    };

    // The top-level window of that title, mapped or not (no window manager:
    // children of the root).
    Found Find(const std::string& title) {
        Found f;
        Window root = DefaultRootWindow(Dpy), parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(Dpy, root, &root, &parent, &kids, &n)) return f;
        for (unsigned i = 0; i < n; ++i) {
            if (Title(kids[i]) != title) continue;
            XWindowAttributes a;
            if (!XGetWindowAttributes(Dpy, kids[i], &a)) continue;
            f = {kids[i], a.x, a.y, a.width, a.height, a.map_state == IsViewable};
            if (f.Viewable) break;
        }
        if (kids) XFree(kids);
        return f;
    }

    Found WaitShown(const std::string& title, int ms = 8000) {
        Found f;
        Poll([&] { return (f = Find(title)).Viewable; }, ms);
        return f;
    }

    struct Cursor {
        int W = 0, H = 0;
        std::vector<std::uint32_t> Argb;  // premultiplied
        bool operator==(const Cursor& o) const { return W == o.W && H == o.H && Argb == o.Argb; }
    };
    Cursor CursorNow() {
        Cursor c;
        XFixesCursorImage* img = XFixesGetCursorImage(Dpy);
        if (!img) return c;
        c.W = img->width;
        c.H = img->height;
        for (int i = 0; i < c.W * c.H; ++i) c.Argb.push_back(static_cast<std::uint32_t>(img->pixels[i]));
        XFree(img);
        return c;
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

// The cursor drawn over a picture as the recorder draws it: its top-left
// corner at the pointer, clipped at the edges.
inline void DrawCursorAt(TBitmap& pic, const XView::Cursor& c, int px, int py) {
    for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) {
            const int sx = px + x, sy = py + y;
            if (sx < 0 || sy < 0 || sx >= pic.Width() || sy >= pic.Height()) continue;
            const std::uint32_t s = c.Argb[static_cast<size_t>(y) * c.W + x], a = s >> 24, d = pic.Pixel(sx, sy);
            std::uint32_t out = 0;
            for (int sh = 0; sh <= 16; sh += 8) {
                const std::uint32_t v = ((s >> sh) & 0xFF) + (((d >> sh) & 0xFF) * (255 - a) + 127) / 255;
                out |= std::min<std::uint32_t>(v, 255) << sh;
            }
            pic.SetPixel(sx, sy, out);
        }
}

// Luma PSNR of a decoded RGB picture against the screen it shows, over a rectangle.
inline double LumaPsnr(const std::vector<std::uint8_t>& rgb, const TBitmap& want, int x0, int y0, int x1, int y1) {
    double se = 0;
    long n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * want.Width() + x) * 3];
            const std::uint32_t q = want.Pixel(x, y);
            const double a = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            const double b = 0.299 * (q >> 16 & 0xFF) + 0.587 * (q >> 8 & 0xFF) + 0.114 * (q & 0xFF);
            se += (a - b) * (a - b);
            ++n;
        }
    const double mse = se / std::max(1L, n);
    return mse <= 1e-9 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace e2e
