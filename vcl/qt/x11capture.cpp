// X11 capture source: the primary screen and the cursor of an X server, read
// over the backend's own Xlib connection (not Qt's).
//
// Where it differs from the other sources:
// - The primary screen is a monitor of RandR 1.5's list (the one flagged
//   primary, else the one at the root's origin, else the first; see
//   primarymonitor.h), else RandR's primary output when one is set and lit,
//   else the whole root window; the grab is that rectangle only and the
//   cursor position is taken relative to its corner.
// - Grabs go through shared memory (MIT-SHM) when the server offers it, and
//   fall back to XGetImage for good when it cannot share with us (a remote
//   display). MSV_X11_NO_SHM=1 turns shared memory off from the start. The
//   memory is a memfd handed to the server (MIT-SHM 1.2) where it can take
//   one: a SysV segment can be attached by its id by any process of the user
//   (Linux allows that even once it is marked for removal), a program we
//   start among them.
// - The cursor image comes from XFixes; without it the cursor is not drawn.
// - Changes come from the DAMAGE extension on the root window: each tick
//   takes what was damaged since the last one (clipped to the monitor) and
//   reads only those blocks again into the bitmap kept by the caller. Without
//   the extension (or with MSV_X11_NO_DAMAGE=1) every tick reads the whole
//   monitor and reports everything.
// - The monitor's rectangle is asked once, then again only when the server
//   says the layout changed (RandR's notices and the root's ConfigureNotify,
//   read without waiting); ScreenSize looks for them, and the grab and the
//   pointer of its tick use the rectangle it found.
// - A grab the server refuses (the screen shrank under it) comes out black
//   instead of failing the tick; the encoder then reports the size change.
// - Open and Close do nothing: X11 asks nobody for leave.
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#ifdef MSV_HAVE_XCB_SHM
#include <X11/Xlib-xcb.h>
#include <xcb/shm.h>
#endif

#include "damage.h"
#include "draw.h"
#include "primarymonitor.h"
#include "x11.h"

namespace vcl {

TRect X11PrimaryRect(Display* dpy) {
    const Window root = DefaultRootWindow(dpy);
    // The root's size from the server: Xlib's copy is the one of when we
    // connected, and monitors outside the root window must not count.
    TRect r{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    Window geometryRoot = None;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, border = 0, depth = 0;
    if (XGetGeometry(dpy, root, &geometryRoot, &gx, &gy, &gw, &gh, &border, &depth))
        r = {0, 0, static_cast<int>(gw), static_cast<int>(gh)};
    int ev = 0, err = 0;
    if (!XRRQueryExtension(dpy, &ev, &err)) return r;
    // Monitors came with RandR 1.5; asking an older server for them is a
    // protocol error. libXrandr keeps the version after the first question.
    int major = 0, minor = 0;
    if (XRRQueryVersion(dpy, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
        int n = 0;
        XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &n);
        std::vector<TMonitorArea> monitors;
        for (int i = 0; list && i < n; ++i)
            monitors.push_back({list[i].x, list[i].y, list[i].width, list[i].height, list[i].primary != 0});
        if (list) XRRFreeMonitors(list);
        if (std::optional<TMonitorArea> m = PrimaryMonitorArea(monitors, r.Width(), r.Height()))
            return {m->X, m->Y, m->X + m->Width, m->Y + m->Height};
    }
    RROutput out = XRRGetOutputPrimary(dpy, root);
    if (out == None) return r;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    if (!res) return r;
    if (XRROutputInfo* info = XRRGetOutputInfo(dpy, res, out)) {
        if (info->crtc != None) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, info->crtc)) {
                if (crtc->width > 0 && crtc->height > 0)
                    r = {crtc->x, crtc->y, crtc->x + static_cast<int>(crtc->width),
                         crtc->y + static_cast<int>(crtc->height)};
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(res);
    return r;
}

namespace {

class TX11Capture final : public ICaptureSource {
public:
    explicit TX11Capture(Display* dpy) : FDpy(dpy), FRoot(DefaultRootWindow(dpy)) {
        int major = 0, minor = 0;
        Bool pixmaps = False;
        const char* noShm = std::getenv("MSV_X11_NO_SHM");
        FUseShm = !(noShm && *noShm && std::strcmp(noShm, "0") != 0) &&
                  XShmQueryVersion(FDpy, &major, &minor, &pixmaps);
#ifdef MSV_HAVE_XCB_SHM
        FShareFd = FUseShm && (major > 1 || (major == 1 && minor >= 2));
#endif
        int err = 0;
        FHasFixes = XFixesQueryExtension(FDpy, &FFixesEvent, &err);
        if (FHasFixes) XFixesSelectCursorInput(FDpy, FRoot, XFixesDisplayCursorNotifyMask);
        const char* noDamage = std::getenv("MSV_X11_NO_DAMAGE");
        FHasDamage = FHasFixes && !(noDamage && *noDamage && std::strcmp(noDamage, "0") != 0) &&
                     XDamageQueryExtension(FDpy, &FDamageEvent, &err);
        // Selected before the first question: every change of the layout
        // after it comes as a notice, and only then is it asked again.
        // Monitors set or deleted by a client (xrandr --setmonitor) come as
        // the root's ConfigureNotify alone; the screen's size, CRTCs, outputs
        // and the primary output as RandR's notices (and mostly that too).
        XSelectInput(FDpy, FRoot, StructureNotifyMask);
        FHasRandr = XRRQueryExtension(FDpy, &FRandrEvent, &err);
        if (FHasRandr)
            XRRSelectInput(FDpy, FRoot,
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                               RROutputPropertyNotifyMask);
        FRect = X11PrimaryRect(FDpy);
    }
    ~TX11Capture() override {
        if (FDamage) XDamageDestroy(FDpy, FDamage);
        if (FRegion) XFixesDestroyRegion(FDpy, FRegion);
        FreeShm();
    }

    TPoint ScreenSize() override {
        FollowLayout();
        FRectAsked = true;
        return {FRect.Width(), FRect.Height()};
    }

    void Grab(TBitmap& target) override {
        const TRect r = TickRect();
        const int w = std::min(r.Width(), target.Width()), h = std::min(r.Height(), target.Height());
        TXErrorTrap trap(FDpy);
        if (w > 0 && h > 0 && !GrabRect(target, r.Left, r.Top, 0, 0, w, h)) Blacken(target);
    }

    TScreenChanges GrabChanges(TBitmap& target, const TRect& recheck) override {
        if (!FHasDamage) {
            Grab(target);
            return {};
        }
        const TRect r = TickRect();
        // Emptied before anything is read: what changes from here on is in the
        // next tick's damage, and maybe read already in this one.
        const bool started = FDamage != 0;
        if (!started) {
            FDamage = XDamageCreate(FDpy, FRoot, XDamageReportNonEmpty);
            FRegion = XFixesCreateRegion(FDpy, nullptr, 0);
        }
        XDamageSubtract(FDpy, FDamage, None, FRegion);
        int count = 0;
        XRectangle* damaged = XFixesFetchRegion(FDpy, FRegion, &count);
        const int w = std::min(r.Width(), target.Width()), h = std::min(r.Height(), target.Height());
        // Damage counts from the first grab of this monitor at this size.
        const bool whole = !started || r != FDamageRect || recheck == BitmapRect(target) ||
                           w != target.Width() || h != target.Height();
        FDamageRect = r;
        if (whole) {
            if (damaged) XFree(damaged);
            Grab(target);
            return {};
        }
        FMap.Reset(w, h);
        for (int i = 0; damaged && i < count; ++i) {
            const XRectangle& d = damaged[i];
            FMap.Add({d.x - r.Left, d.y - r.Top, d.x - r.Left + d.width, d.y - r.Top + d.height});
        }
        if (damaged) XFree(damaged);
        const std::vector<TRect> reported = FMap.Rects();
        TXErrorTrap trap(FDpy, true);  // after the region's reply
        bool good = true;
        for (const TRect& c : reported)
            good = good && GrabRect(target, r.Left + c.Left, r.Top + c.Top, c.Left, c.Top, c.Width(), c.Height());
        // The recheck is read too and compared with what the bitmap holds:
        // only what the damage missed counts, so a band that is right costs
        // a read and a compare, no conversion or coding.
        const TRect band = IntersectRect(recheck, BitmapRect(target));
        if (good && !IsEmpty(band))
            good = ReadRect(r.Left + band.Left, r.Top + band.Top, band.Width(), band.Height(), [&](XImage* img) {
                if (Direct(img, target)) {
                    CopyChangedRows(target.ScanLine(0), target.RowBytes(), reinterpret_cast<std::uint8_t*>(img->data),
                                    img->bytes_per_line, band, FMap);
                } else {
                    Convert(img, target, band.Left, band.Top, band.Width(), band.Height());
                    FMap.Add(band);
                }
            });
        if (!good) {
            Blacken(target);
            FDamageRect = {};  // whole again next time
            return {};
        }
        return {false, FMap.Rects()};
    }

    TCursorImage CursorImage() override {
        // The image is asked for again only when the server said it changed.
        ReadNotices();
        if (FCursorKnown && !FCursorStale) return FCursorImage;
        FCursorImage = FetchCursorImage();
        FCursorKnown = FHasFixes;
        FCursorStale = false;
        return FCursorImage;
    }

    TPoint CursorPos() override {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(FDpy, FRoot, &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx - FRect.Left, ry - FRect.Top};  // the monitor of this tick's grab
    }

private:
    // The cursor's image from XFixes; hidden without it.
    TCursorImage FetchCursorImage() {
        TCursorImage c;
        if (!FHasFixes) return c;
        XFixesCursorImage* img = XFixesGetCursorImage(FDpy);
        if (!img) return c;
        c.Visible = img->width > 0 && img->height > 0;
        c.Width = img->width;
        c.Height = img->height;
        c.HotX = img->xhot;
        c.HotY = img->yhot;
        // pixels are unsigned long, 64 bits here, of which the low 32 are ARGB.
        const size_t n = static_cast<size_t>(img->width) * img->height;
        c.Argb.resize(n);
        for (size_t i = 0; i < n; ++i) c.Argb[i] = static_cast<std::uint32_t>(img->pixels[i] & 0xFFFFFFFFu);
        XFree(img);
        return c;
    }

    // The notices the server sent since the last look, taken without
    // waiting (one read of what the socket holds): what they say is kept in
    // flags. Nobody else reads this connection's events, so they would pile
    // up; the damage notices only say there is damage, which the region
    // holds.
    static Bool IsNotice(Display*, XEvent* e, XPointer self) {
        const TX11Capture& c = *reinterpret_cast<TX11Capture*>(self);
        return e->type == ConfigureNotify || (c.FHasFixes && e->type == c.FFixesEvent + XFixesCursorNotify) ||
               (c.FHasDamage && e->type == c.FDamageEvent + XDamageNotify) ||
               (c.FHasRandr && (e->type == c.FRandrEvent + RRScreenChangeNotify || e->type == c.FRandrEvent + RRNotify));
    }
    void ReadNotices() {
        XEvent e;
        while (XCheckIfEvent(FDpy, &e, IsNotice, reinterpret_cast<XPointer>(this))) {
            if (FHasFixes && e.type == FFixesEvent + XFixesCursorNotify)
                FCursorStale = true;
            else if (!(FHasDamage && e.type == FDamageEvent + XDamageNotify))
                FLayoutStale = true;
        }
    }

    // The monitor's rectangle, asked again only when a notice said the
    // layout changed.
    void FollowLayout() {
        ReadNotices();
        if (!FLayoutStale) return;
        FLayoutStale = false;
        FRect = X11PrimaryRect(FDpy);
    }

    // The monitor's rectangle for this tick's grab: the one ScreenSize just
    // found, else followed now.
    TRect TickRect() {
        if (!FRectAsked) FollowLayout();
        FRectAsked = false;
        return FRect;
    }

    // The screen changed under us: the grab we could not get is black.
    static void Blacken(TBitmap& target) {
        for (int row = 0; row < target.Height(); ++row)
            std::memset(target.ScanLine(row), 0, static_cast<size_t>(target.RowBytes()));
    }

    // Copies the root window's rectangle (x, y, w, h) into target at (tx, ty).
    // False when the server refused (the rectangle no longer fits the screen);
    // the caller holds a TXErrorTrap, one for all the reads of a tick.
    bool GrabRect(TBitmap& target, int x, int y, int tx, int ty, int w, int h) {
        return ReadRect(x, y, w, h, [&](XImage* img) { Convert(img, target, tx, ty, w, h); });
    }

    // Reads the root window's rectangle (x, y, w, h) and hands the image to
    // use. False when the server refused.
    template <class F>
    bool ReadRect(int x, int y, int w, int h, F use) {
        if (FUseShm && EnsureShm(w, h)) {
            // The segment holds a whole grab; a part is read into its start.
            XImage* part = FShmImage;
            if (w != FShmImage->width || h != FShmImage->height) {
                part = XShmCreateImage(FDpy, DefaultVisual(FDpy, DefaultScreen(FDpy)),
                                       static_cast<unsigned>(FShmImage->depth), ZPixmap, FShm.shmaddr, &FShm,
                                       static_cast<unsigned>(w), static_cast<unsigned>(h));
                if (!part) return false;
            }
            // A refusal comes back as the reply, so no sync is needed to see it.
            const bool good = XShmGetImage(FDpy, FRoot, part, x, y, AllPlanes);
            if (good) use(part);
            if (part != FShmImage) {
                part->data = nullptr;  // the segment's, not Xlib's
                XDestroyImage(part);
            }
            return good;
        }
        XImage* img = XGetImage(FDpy, FRoot, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                                ZPixmap);
        if (!img) return false;
        use(img);
        XDestroyImage(img);
        return true;
    }

    // A segment for grabs of up to the monitor's size; a part of it fits in.
    bool EnsureShm(int w, int h) {
        if (FShmImage && w <= FShmImage->width && h <= FShmImage->height) return true;
        w = std::max(w, FRect.Width());
        h = std::max(h, FRect.Height());
        FreeShm();
        Visual* visual = DefaultVisual(FDpy, DefaultScreen(FDpy));
        unsigned depth = static_cast<unsigned>(DefaultDepth(FDpy, DefaultScreen(FDpy)));
        FShmImage = XShmCreateImage(FDpy, visual, depth, ZPixmap, nullptr, &FShm, static_cast<unsigned>(w),
                                    static_cast<unsigned>(h));
        if (!FShmImage) return ShmUnusable();
        const std::size_t bytes = static_cast<std::size_t>(FShmImage->bytes_per_line) * h;
        if (FShareFd) {
            if (AttachFd(bytes)) return true;
            FShareFd = false;  // the server took no descriptor: a SysV segment then
        }
        FShm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (FShm.shmid < 0) return ShmUnusable();
        FShm.shmaddr = static_cast<char*>(shmat(FShm.shmid, nullptr, 0));
        if (FShm.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(FShm.shmid, IPC_RMID, nullptr);
            FShm.shmaddr = nullptr;
            return ShmUnusable();
        }
        FShmImage->data = FShm.shmaddr;
        FShm.readOnly = False;
        TXErrorTrap trap(FDpy);
        Bool attached = XShmAttach(FDpy, &FShm);
        bool ok = attached && trap.Check() == 0;
        // Marked for removal now: it goes away with the last detach, also if we crash.
        shmctl(FShm.shmid, IPC_RMID, nullptr);
        if (!ok) return ShmUnusable();
        FAttached = true;
        return true;
    }

    // The grab's memory as a memfd, closed on exec, handed to the server.
    bool AttachFd(std::size_t bytes) {
#ifdef MSV_HAVE_XCB_SHM
        const int fd = memfd_create("msv-grab", MFD_CLOEXEC);
        if (fd < 0) return false;
        void* p = ftruncate(fd, static_cast<off_t>(bytes)) == 0
                      ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
        if (p == MAP_FAILED) {
            close(fd);
            return false;
        }
        xcb_connection_t* c = XGetXCBConnection(FDpy);
        FShm.shmid = -1;
        FShm.shmseg = static_cast<ShmSeg>(XAllocID(FDpy));
        FShm.shmaddr = static_cast<char*>(p);
        FShm.readOnly = False;
        FShmImage->data = FShm.shmaddr;
        FMapped = bytes;
        // xcb closes fd once it is sent; the mapping stays ours.
        xcb_generic_error_t* e = xcb_request_check(c, xcb_shm_attach_fd_checked(c, FShm.shmseg, fd, 0));
        if (e) {
            std::free(e);
            munmap(p, bytes);
            FShm.shmaddr = FShmImage->data = nullptr;
            FMapped = 0;
            return false;
        }
        FAttached = true;
        return true;
#else
        (void)bytes;
        return false;
#endif
    }

    // A server that cannot share memory with us (remote display): XGetImage from now on.
    bool ShmUnusable() {
        FreeShm();
        FUseShm = false;
        return false;
    }

    void FreeShm() {
        if (FAttached) {
            XShmDetach(FDpy, &FShm);
            XSync(FDpy, False);
            FAttached = false;
        }
        if (FShm.shmaddr) {
            if (FMapped)
                munmap(FShm.shmaddr, FMapped);
            else
                shmdt(FShm.shmaddr);
            FShm.shmaddr = nullptr;
            FMapped = 0;
        }
        if (FShmImage) {
            FShmImage->data = nullptr;  // the segment is not Xlib's to free
            XDestroyImage(FShmImage);
            FShmImage = nullptr;
        }
    }

    static int Shift(unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    }

    // The usual 24-bit TrueColor screen: its rows are already blue, green,
    // red, pad, as a 32-bit bitmap's.
    static bool Direct(const XImage* img, const TBitmap& target) {
        return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
               img->green_mask == 0xFF00 && img->blue_mask == 0xFF && target.PixelFormat() == TPixelFormat::pf32bit;
    }

    // The image's top-left w x h pixels into target at (tx, ty).
    static void Convert(XImage* img, TBitmap& target, int tx, int ty, int w, int h) {
        w = std::min(w, target.Width() - tx);
        h = std::min(h, target.Height() - ty);
        if (Direct(img, target)) {
            for (int row = 0; row < h; ++row)
                std::memcpy(target.ScanLine(ty + row) + static_cast<std::ptrdiff_t>(tx) * 4,
                            img->data + static_cast<std::ptrdiff_t>(row) * img->bytes_per_line,
                            static_cast<size_t>(w) * 4);
            return;
        }
        const int rs = Shift(img->red_mask), gs = Shift(img->green_mask), bs = Shift(img->blue_mask);
        const unsigned long rm = img->red_mask >> rs, gm = img->green_mask >> gs, bm = img->blue_mask >> bs;
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col) {
                unsigned long p = XGetPixel(img, col, row);
                unsigned r = rm ? static_cast<unsigned>(((p >> rs) & rm) * 255 / rm) : 0;
                unsigned g = gm ? static_cast<unsigned>(((p >> gs) & gm) * 255 / gm) : 0;
                unsigned b = bm ? static_cast<unsigned>(((p >> bs) & bm) * 255 / bm) : 0;
                target.SetPixel(tx + col, ty + row, (r << 16) | (g << 8) | b);
            }
        }
    }

    Display* FDpy;
    Window FRoot;
    bool FUseShm = false;
    bool FHasFixes = false;
    XShmSegmentInfo FShm{};
    bool FShareFd = false;    // the server takes the memory as a descriptor
    std::size_t FMapped = 0;  // bytes of our mapping of it (0: a SysV segment)
    XImage* FShmImage = nullptr;
    bool FAttached = false;
    int FFixesEvent = 0;
    TCursorImage FCursorImage;  // as the server last sent it
    bool FCursorKnown = false;
    bool FCursorStale = false;  // a notice said it changed since
    bool FHasRandr = false;
    int FRandrEvent = 0;
    TRect FRect;                // the monitor, as last asked
    bool FLayoutStale = false;  // a notice said the layout changed since
    bool FRectAsked = false;    // by ScreenSize since the last grab
    bool FHasDamage = false;
    int FDamageEvent = 0;
    Damage FDamage = 0;           // on the root, from the first GrabChanges
    XserverRegion FRegion = 0;    // what it held at the last one
    TRect FDamageRect;            // the monitor then
    TDamageMap FMap;
};

}  // namespace

std::unique_ptr<ICaptureSource> CreateX11Capture(Display* dpy) { return std::make_unique<TX11Capture>(dpy); }

}  // namespace vcl
