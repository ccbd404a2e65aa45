// The X server as the Linux end-to-end tests see it: the backend of the test
// process itself, the root window's picture, windows by title, the cursor,
// and decoded pictures against what the screen showed.
#pragma once

#include <memory>

#include "../common/e2e_program.h"
#include "../common/x_window.h"
#include "backend.h"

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

class XView : public XConnection {
public:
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
};

// Pixels in which two pictures differ; -1 when their sizes do.
inline int Differs(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
    int bad = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) bad += a.Pixel(x, y) != b.Pixel(x, y);
    return bad;
}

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
    return LumaPsnr(rgb, want.Width(), [&](int x, int y) { return want.Pixel(x, y); }, x0, y0, x1, y1);
}

}  // namespace e2e
