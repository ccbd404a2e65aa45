// X11 hot keys: passive key grabs on the root window, on an X connection of
// the service's own; a socket notifier brings its events into the Qt loop.
//
// Where it differs from the other hot-key services:
// - A combination another client grabbed already is refused (BadAccess), as
//   Windows refuses one that another program registered.
// - The lock keys (Caps Lock, Num Lock) are grabbed with each combination,
//   so that they do not keep it from firing.
// - Only the keys the program may use are known (F1-F24, 0-9, A-Z, space,
//   Escape, Print); any other is refused.
// - Under XWayland the X server sees keys only while one of its own windows
//   has the focus, so the hot key works only then.
#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "x11.h"

namespace vcl {
namespace {

// Windows virtual-key codes of the keys a hot key may use, as X key symbols.
KeySym KeySymOfVk(unsigned vk) {
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // VK_F1..VK_F24
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    switch (vk) {
        case 0x20: return XK_space;
        case 0x1B: return XK_Escape;
        case 0x2C: return XK_Print;
        default: return NoSymbol;
    }
}

// Lock keys that must not keep a hot key from firing.
const unsigned kIgnoredMods[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class TX11HotKeys final : public IHotKeys {
public:
    TX11HotKeys() : FDpy(XOpenDisplay(nullptr)) {
        if (!FDpy) return;
        FRoot = DefaultRootWindow(FDpy);
        FNotifier = new QSocketNotifier(ConnectionNumber(FDpy), QSocketNotifier::Read);
        QObject::connect(FNotifier, &QSocketNotifier::activated, [this] { Pump(); });
    }
    ~TX11HotKeys() override {
        delete FNotifier;
        if (FDpy) XCloseDisplay(FDpy);
    }

    bool Register(const void* owner, int id, unsigned modifiers, unsigned vk, TDeliver deliver) override {
        if (!FDpy) return false;
        KeySym sym = KeySymOfVk(vk);
        if (sym == NoSymbol) return false;
        KeyCode code = XKeysymToKeycode(FDpy, sym);
        if (code == 0) return false;
        unsigned xmods = 0;
        if (modifiers & 1) xmods |= Mod1Mask;
        if (modifiers & 2) xmods |= ControlMask;
        if (modifiers & 4) xmods |= ShiftMask;
        bool ok = true;
        {
            TXErrorTrap trap(FDpy);
            for (unsigned extra : kIgnoredMods) {
                XGrabKey(FDpy, code, xmods | extra, FRoot, False, GrabModeAsync, GrabModeAsync);
                // BadAccess: another client holds this combination.
                if (trap.Check() != 0) {
                    if (extra == 0) ok = false;
                    trap.Clear();
                }
            }
        }
        if (ok) FKeys.push_back({owner, ++FSerial, id, modifiers, vk, code, xmods, std::move(deliver)});
        AfterX();
        return ok;
    }

    void Unregister(const void* owner) override {
        if (!FDpy) return;
        for (auto it = FKeys.begin(); it != FKeys.end();) {
            if (it->Owner == owner) {
                for (unsigned extra : kIgnoredMods) XUngrabKey(FDpy, it->Code, it->XMods | extra, FRoot);
                it = FKeys.erase(it);
            } else {
                ++it;
            }
        }
        XFlush(FDpy);
    }

private:
    struct TKey {
        const void* Owner;
        std::uint64_t Serial;
        int Id;
        unsigned Modifiers;  // as registered: 1 Alt, 2 Ctrl, 4 Shift
        unsigned Vk;
        KeyCode Code;
        unsigned XMods;
        TDeliver Deliver;
    };

    // Xlib may have read events into its queue while it waited for a reply;
    // the socket then stays quiet, so look at the queue from the loop.
    void AfterX() {
        if (XEventsQueued(FDpy, QueuedAlready) > 0 && !FPumpQueued) {
            FPumpQueued = true;
            QTimer::singleShot(0, [this] { Pump(); });
        }
    }

    void Pump() {
        FPumpQueued = false;
        while (XPending(FDpy) > 0) {
            XEvent ev;
            XNextEvent(FDpy, &ev);
            if (ev.type != KeyPress) continue;
            unsigned state = ev.xkey.state & (Mod1Mask | ControlMask | ShiftMask | Mod4Mask);
            for (const TKey& k : FKeys) {
                if (ev.xkey.keycode != k.Code || state != k.XMods) continue;
                // Posted: the hot key may open a box, whose nested loop must
                // see the next hot key too.
                std::uint64_t serial = k.Serial;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [this, serial] { Deliver(serial); }, Qt::QueuedConnection);
            }
        }
    }

    // Unregistered while the press was on its way: nobody to tell.
    void Deliver(std::uint64_t serial) {
        for (const TKey& k : FKeys)
            if (k.Serial == serial) {
                TDeliver deliver = k.Deliver;  // the receiver may unregister it
                deliver(k.Id, (k.Modifiers & 0xFFFF) | (k.Vk << 16));
                return;
            }
    }

    Display* FDpy;
    Window FRoot = 0;
    QSocketNotifier* FNotifier = nullptr;
    bool FPumpQueued = false;
    std::uint64_t FSerial = 0;
    std::vector<TKey> FKeys;
};

}  // namespace

std::unique_ptr<IHotKeys> CreateX11HotKeys() { return std::make_unique<TX11HotKeys>(); }

}  // namespace vcl
