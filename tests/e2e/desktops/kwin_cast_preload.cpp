// kwin_cast_preload.so: preloaded into kwin_wayland 5.27 by the KDE test
// session so that screen casts of an output get pictures on KWin's virtual
// backend.
//
// Why: KWin's output casts send a picture when their output announces a
// painted frame (Output::outputChange), and only the DRM and nested-Wayland
// backends announce one; on the virtual backend no consumer ever gets a
// picture. A cast that does ask for a picture outside a paint pass (the
// cursor moved) reaches AbstractEglBackend::textureForOutput, which blits
// from the current framebuffer, and there is none then: KWin dies of SIGSEGV.
//
// What it takes over, two functions of Debian's KWin (libkwin.so.5 and
// libkwinglutils.so.14), both reaching the real ones through dlsym(RTLD_NEXT):
// - GLFramebuffer::popFramebuffer: at the end of an output's paint pass (the
//   outermost framebuffer popped) that framebuffer is made current once more
//   and the output announces the whole of itself as changed, so the casts
//   copy the picture just painted.
// - AbstractEglBackend::textureForOutput: with no current framebuffer it
//   copies from the last painted one instead (and gives nothing before the
//   first paint).
//
// Only the members used here are declared, with KWin's own signatures; the
// symbols resolve against Debian's libraries at load time.
#include <dlfcn.h>
#include <stdlib.h>

#include <memory>

struct QRect {
    int x1, y1, x2, y2;
};
class QRegion {
public:
    enum RegionType { Rectangle, Ellipse };
    QRegion(const QRect& r, RegionType t = Rectangle);
    void* d;
};

namespace KWin {
class GLTexture;
class Output {
public:
    void outputChange(const QRegion& damage);
    QRect geometry() const;
};
class Workspace {
public:
    Output* activeOutput() const;
    static Workspace* _self;
};
class GLFramebuffer {
public:
    static void pushFramebuffer(GLFramebuffer* fbo);
    static GLFramebuffer* popFramebuffer();
    static GLFramebuffer* currentFramebuffer();
};
class AbstractEglBackend {
public:
    std::shared_ptr<GLTexture> textureForOutput(Output* output) const;
};
}  // namespace KWin

using namespace KWin;

namespace {

using PopFn = GLFramebuffer* (*)();
// A member function returning a std::shared_ptr by value: the result's place
// comes first, then this (the Itanium C++ ABI).
using TextureFn = void (*)(std::shared_ptr<GLTexture>* result, const AbstractEglBackend* self, Output* output);

PopFn GRealPop;
TextureFn GRealTexture;
GLFramebuffer* GLastPainted;  // the framebuffer of the last finished paint pass
int GInside;                  // our own push/pop pairs are not paint passes

__attribute__((constructor)) void Init() {
    GRealPop = reinterpret_cast<PopFn>(dlsym(RTLD_NEXT, "_ZN4KWin13GLFramebuffer14popFramebufferEv"));
    GRealTexture =
        reinterpret_cast<TextureFn>(dlsym(RTLD_NEXT, "_ZNK4KWin18AbstractEglBackend16textureForOutputEPNS_6OutputE"));
    if (!GRealPop || !GRealTexture) abort();  // another KWin: better no session than a wrong one
    unsetenv("LD_PRELOAD");                    // not into XWayland and KWin's other children
}

}  // namespace

GLFramebuffer* GLFramebuffer::popFramebuffer() {
    GLFramebuffer* top = currentFramebuffer();
    GLFramebuffer* below = GRealPop();
    if (GInside || !top || currentFramebuffer() || !Workspace::_self) return below;
    Output* out = Workspace::_self->activeOutput();
    if (!out) return below;
    // QRegion's destructor is inline in Qt 5, out of reach here: one region
    // is kept, made again only when the output's geometry changes.
    static QRegion* whole;
    static QRect wholeRect;
    const QRect g = out->geometry();
    if (!whole || g.x1 != wholeRect.x1 || g.y1 != wholeRect.y1 || g.x2 != wholeRect.x2 || g.y2 != wholeRect.y2) {
        whole = new QRegion(g);  // the old one is left: a few bytes a mode change
        wholeRect = g;
    }
    ++GInside;
    GLastPainted = top;
    pushFramebuffer(top);
    out->outputChange(*whole);
    GRealPop();
    --GInside;
    return below;
}

std::shared_ptr<GLTexture> AbstractEglBackend::textureForOutput(Output* output) const {
    const bool none = !GLFramebuffer::currentFramebuffer();
    if (none && !GLastPainted) return nullptr;
    if (none) {
        ++GInside;
        GLFramebuffer::pushFramebuffer(GLastPainted);
    }
    std::shared_ptr<GLTexture> result;
    // The real function constructs its result in place: hand it raw storage.
    alignas(std::shared_ptr<GLTexture>) unsigned char place[sizeof(std::shared_ptr<GLTexture>)];
    auto* p = reinterpret_cast<std::shared_ptr<GLTexture>*>(place);
    GRealTexture(p, this, output);
    result = std::move(*p);
    p->~shared_ptr();
    if (none) {
        GRealPop();
        --GInside;
    }
    return result;
}
