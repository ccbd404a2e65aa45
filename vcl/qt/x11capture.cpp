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
// - A tick's requests go out together and are waited for once: the damage
//   is emptied and asked for, the recheck band read and the pointer asked in
//   one write, through the xcb connection under Xlib; the damaged blocks
//   follow in a second round when there are any. Each read has a place of
//   its own in the shared memory, so that none overwrites another under
//   way. The pointer is where it was at the grab.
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
#include <X11/Xlib-xcb.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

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
        FShareFd = FUseShm && (major > 1 || (major == 1 && minor >= 2));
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
        DropPointer();
        if (FDamage) XDamageDestroy(FDpy, FDamage);
        if (FRegion) XFixesDestroyRegion(FDpy, FRegion);
        FreeShm();
    }

    TPoint ScreenSize() override {
        DropPointer();  // a new tick
        FollowLayout();
        FRectAsked = true;
        return {FRect.Width(), FRect.Height()};
    }

    void Grab(TBitmap& target) override {
        DropPointer();
        GrabWhole(target, TickRect());
    }

    TScreenChanges GrabChanges(TBitmap& target, const TRect& recheck) override {
        DropPointer();
        if (!FHasDamage) {
            Grab(target);
            return {};
        }
        const TRect r = TickRect();
        const bool started = FDamage != 0;
        if (!started) {
            FDamage = XDamageCreate(FDpy, FRoot, XDamageReportNonEmpty);
            FRegion = XFixesCreateRegion(FDpy, nullptr, 0);
        }
        const int w = std::min(r.Width(), target.Width()), h = std::min(r.Height(), target.Height());
        // Damage counts from the first grab of this monitor at this size.
        const bool whole = !started || r != FDamageRect || recheck == BitmapRect(target) ||
                           w != target.Width() || h != target.Height();
        FDamageRect = r;
        // Emptied before anything is read: what changes from here on is in the
        // next tick's damage, and maybe read already in this one.
        if (whole) {
            XDamageSubtract(FDpy, FDamage, None, None);
            GrabWhole(target, r);
            return {};
        }
        // Through xcb, as the requests after it: all of them leave in one write.
        xcb_connection_t* c = XGetXCBConnection(FDpy);
        xcb_damage_subtract(c, FDamage, XCB_NONE, FRegion);
        const xcb_xfixes_fetch_region_cookie_t fetch = xcb_xfixes_fetch_region(c, FRegion);
        // The recheck band and the pointer go out with the question for the
        // damage, and the tick waits once for all three. The band is read
        // again from the screen and compared with what the bitmap holds:
        // only what the damage missed counts, so a band that is right costs
        // a read and a compare, no conversion or coding. It is taken before
        // the damaged rectangles, which are read after it and so are newer.
        FShmReady = FUseShm && EnsureShm(r.Width(), r.Height());
        const TRect band = IntersectRect(recheck, BitmapRect(target));
        bool good = IsEmpty(band) || Send(target, r, band, true);
        FPointer = xcb_query_pointer(c, FRoot).sequence;
        xcb_xfixes_fetch_region_reply_t* region = xcb_xfixes_fetch_region_reply(c, fetch, nullptr);
        FMap.Reset(w, h);
        if (region) {
            const xcb_rectangle_t* d = xcb_xfixes_fetch_region_rectangles(region);
            for (int i = 0, n = xcb_xfixes_fetch_region_rectangles_length(region); i < n; ++i)
                FMap.Add({d[i].x - r.Left, d[i].y - r.Top, d[i].x - r.Left + d[i].width, d[i].y - r.Top + d[i].height});
            std::free(region);
        } else {
            FMap.AddAll();  // the damage is lost: everything
        }
        TXErrorTrap trap(FDpy, true);  // after the region's reply
        for (const TRect& d : FMap.Rects()) good = good && Send(target, r, d, false);
        good = TakeReads(target) && good;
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
        // The answer to the question sent with the tick's grab, else asked now.
        if (FPointer) {
            const xcb_query_pointer_cookie_t asked{FPointer};
            FPointer = 0;
            if (xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(XGetXCBConnection(FDpy), asked, nullptr)) {
                const TPoint pos{p->root_x - FRect.Left, p->root_y - FRect.Top};
                std::free(p);
                return pos;
            }
        }
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(FDpy, FRoot, &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx - FRect.Left, ry - FRect.Top};  // the monitor of this tick's grab
    }

private:
    // A read of the root window sent and not yet taken.
    struct TRead {
        int X = 0, Y = 0;        // on the root
        TRect Area;              // in the target
        bool Band = false;       // compared with the target, not copied
        std::size_t Offset = 0;  // in the segment
        unsigned Sequence = 0;   // of the request; 0: read when taken, without shared memory
    };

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
        if (XEventsQueued(FDpy, QueuedAfterReading) == 0) return;  // the usual tick: one read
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

    // The monitor's rectangle r (its part that fits target) into target.
    void GrabWhole(TBitmap& target, const TRect& r) {
        const int w = std::min(r.Width(), target.Width()), h = std::min(r.Height(), target.Height());
        if (w <= 0 || h <= 0) return;
        TXErrorTrap trap(FDpy);
        FShmReady = FUseShm && EnsureShm(r.Width(), r.Height());
        if (!Send(target, r, {0, 0, w, h}, false) || !TakeReads(target)) Blacken(target);
    }

    // Bytes of a row of a w pixels wide image as the server writes it.
    std::size_t ShmRowBytes(int w) const {
        const std::size_t pad = static_cast<std::size_t>(FShmImage->bitmap_pad);
        return (static_cast<std::size_t>(w) * static_cast<std::size_t>(FShmImage->bits_per_pixel) + pad - 1) / pad *
               pad / 8;
    }

    // Asks for area of the monitor r (in target's coordinates) to be read;
    // TakeReads puts it into target (a band: compared, only what differs).
    // With shared memory every read has a place of its own in the segment
    // (FShmReady: EnsureShm for the monitor before the tick's first one), so
    // that all of a tick's reads are under way at once and waited for
    // together; without, each is read as it is taken. False when a read
    // that had to be taken first to make room was refused.
    bool Send(TBitmap& target, const TRect& r, const TRect& area, bool band) {
        TRead read{r.Left + area.Left, r.Top + area.Top, area, band, 0, 0};
        const int w = area.Width(), h = area.Height();
        if (FShmReady && w <= FShmImage->width && h <= FShmImage->height) {
            const std::size_t bytes = (ShmRowBytes(w) * static_cast<std::size_t>(h) + 63) & ~std::size_t{63};
            bool good = true;
            if (FReadsEnd + bytes > static_cast<std::size_t>(FShmImage->bytes_per_line) * FShmImage->height)
                good = TakeReads(target);
            read.Offset = FReadsEnd;
            FReadsEnd += bytes;
            read.Sequence = xcb_shm_get_image(XGetXCBConnection(FDpy), FRoot, static_cast<std::int16_t>(read.X),
                                              static_cast<std::int16_t>(read.Y), static_cast<std::uint16_t>(w),
                                              static_cast<std::uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                              FShm.shmseg, static_cast<std::uint32_t>(read.Offset))
                                .sequence;
            FReads.push_back(read);
            return good;
        }
        FReads.push_back(read);
        return true;
    }

    // Takes the reads sent, in the order sent; every answer is collected,
    // also after a refusal. False when the server refused one (the
    // rectangle no longer fits the screen); without shared memory the
    // caller holds a TXErrorTrap, one for all the reads of a tick.
    bool TakeReads(TBitmap& target) {
        bool good = true;
        for (const TRead& read : FReads) {
            const int w = read.Area.Width(), h = read.Area.Height();
            if (read.Sequence) {
                xcb_generic_error_t* e = nullptr;
                xcb_shm_get_image_reply_t* reply =
                    xcb_shm_get_image_reply(XGetXCBConnection(FDpy), xcb_shm_get_image_cookie_t{read.Sequence}, &e);
                const bool answered = reply && !e;
                std::free(reply);
                std::free(e);
                if (answered && good) {
                    XImage part = *FShmImage;  // the same format, another size and place
                    part.width = w;
                    part.height = h;
                    part.bytes_per_line = static_cast<int>(ShmRowBytes(w));
                    part.data = FShm.shmaddr + read.Offset;
                    Put(&part, target, read);
                }
                good = good && answered;
            } else if (good) {
                XImage* img = XGetImage(FDpy, FRoot, read.X, read.Y, static_cast<unsigned>(w),
                                        static_cast<unsigned>(h), AllPlanes, ZPixmap);
                if (img) {
                    Put(img, target, read);
                    XDestroyImage(img);
                }
                good = img != nullptr;
            }
        }
        FReads.clear();
        FReadsEnd = 0;
        return good;
    }

    void Put(XImage* img, TBitmap& target, const TRead& read) {
        const TRect& a = read.Area;
        if (!read.Band) {
            Convert(img, target, a.Left, a.Top, a.Width(), a.Height());
        } else if (Direct(img, target)) {
            CopyChangedRows(target.ScanLine(0), target.RowBytes(), reinterpret_cast<std::uint8_t*>(img->data),
                            img->bytes_per_line, a, FMap);
        } else {
            Convert(img, target, a.Left, a.Top, a.Width(), a.Height());
            FMap.Add(a);
        }
    }

    // The pointer's answer nobody took: a new tick asks again.
    void DropPointer() {
        if (FPointer) xcb_discard_reply(XGetXCBConnection(FDpy), FPointer);
        FPointer = 0;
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
    std::vector<TRead> FReads;
    std::size_t FReadsEnd = 0;  // bytes of the segment they fill
    bool FShmReady = false;     // the segment fits this tick's monitor
    unsigned FPointer = 0;      // the pointer's question sent with the grab, 0: none
};

}  // namespace

std::unique_ptr<ICaptureSource> CreateX11Capture(Display* dpy) { return std::make_unique<TX11Capture>(dpy); }

}  // namespace vcl
