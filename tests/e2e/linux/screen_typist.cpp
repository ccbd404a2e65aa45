// screen_typist [X Y]: a 640x360 window at (X, Y) of the X display at hand
// (default 40, 40) into which someone seems to type: a glyph-sized block
// every 100 ms, a new line every 60, the page cleared when full. For the
// figures of a recording while one window changes; runs until killed.
#include <unistd.h>

#include <cstdlib>

#include <X11/Xlib.h>

int main(int argc, char** argv) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    const int x = argc > 2 ? std::atoi(argv[1]) : 40, y = argc > 2 ? std::atoi(argv[2]) : 40;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;  // placed where asked, also under a tiling compositor
    attrs.background_pixel = 0xF4F4F0;
    Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, 640, 360, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy, win);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    for (unsigned n = 0;; ++n) {
        const unsigned col = n % 60, row = n / 60 % 22;
        if (col == 0 && row == 0) XClearWindow(dpy, win);
        XSetForeground(dpy, gc, 0x202020 + (n * 0x050301u & 0x3F3F3F));
        XFillRectangle(dpy, win, gc, static_cast<int>(8 + col * 10), static_cast<int>(8 + row * 16), 8, 13);
        XFlush(dpy);
        usleep(100000);
    }
}
