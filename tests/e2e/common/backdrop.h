// A desktop's wallpaper for the end-to-end tests on desktops with a window
// manager (GNOME, KDE, xfwm4).
#pragma once

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {

// A desktop's wallpaper, as a file manager's desktop window gives one: an X
// window of the desktop type (kept below all others, undecorated) over the
// whole monitor, showing soft gradients, flat panels and strokes like lines
// of text, so that the screenshots have something to compare.
class TBackdrop {
public:
    TBackdrop(Display* dpy, int w, int h) : Dpy(dpy), Picture(w, h, QImage::Format_RGB32) {
        const int W = w, H = h;
        QImage& img = Picture;
        {
            QPainter p(&img);
            QLinearGradient g(0, 0, W, H);
            g.setColorAt(0, QColor(0x2a4a78));
            g.setColorAt(1, QColor(0xc8a050));
            p.fillRect(0, 0, W, H, g);
            p.fillRect(80, 60, 426, 240, QColor(0xf4f4f0));
            p.fillRect(640, 72, 426, 180, QColor(0x203048));
            p.fillRect(128, 432, 320, 180, QColor(0xe8d8b0));
            p.fillRect(768, 396, 426, 240, QColor(0xffffff));
            for (int i = 0; i < 9; ++i) {
                p.fillRect(96, 80 + i * 24, 300 + (i * 37) % 80, 2, QColor(0x303030));
                p.fillRect(790, 420 + i * 24, 280 + (i * 53) % 90, 2, QColor(0x202020));
            }
            p.setBrush(QColor(0xa02020));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPoint(600, 360), 40, 40);
        }
        const int screen = DefaultScreen(Dpy);
        const Window root = RootWindow(Dpy, screen);
        const int depth = DefaultDepth(Dpy, screen);
        Pixmap pix = XCreatePixmap(Dpy, root, W, H, static_cast<unsigned>(depth));
        XImage* xi = XCreateImage(Dpy, DefaultVisual(Dpy, screen), static_cast<unsigned>(depth), ZPixmap, 0,
                                  reinterpret_cast<char*>(img.bits()), W, H, 32, static_cast<int>(img.bytesPerLine()));
        GC gc = XCreateGC(Dpy, pix, 0, nullptr);
        XPutImage(Dpy, pix, gc, xi, 0, 0, 0, 0, W, H);
        xi->data = nullptr;  // the picture's memory stays QImage's
        XDestroyImage(xi);
        XFreeGC(Dpy, gc);
        XSetWindowAttributes a{};
        a.background_pixmap = pix;
        Win = XCreateWindow(Dpy, root, 0, 0, W, H, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap, &a);
        XFreePixmap(Dpy, pix);
        Atom type = XInternAtom(Dpy, "_NET_WM_WINDOW_TYPE", False);
        Atom desktop = XInternAtom(Dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        XChangeProperty(Dpy, Win, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&desktop), 1);
        XStoreName(Dpy, Win, "desktop");
        XMapWindow(Dpy, Win);
        XSync(Dpy, False);
    }
    ~TBackdrop() {
        XDestroyWindow(Dpy, Win);
        XSync(Dpy, False);
    }
    Display* Dpy;
    QImage Picture;  // what it shows
    Window Win = 0;
};

}  // namespace e2e
