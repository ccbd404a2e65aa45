// The primary screen of a Wayland desktop. A Wayland compositor lets no
// client read the screen; the program asks the ScreenCast portal
// (org.freedesktop.portal.ScreenCast on the session bus) for one monitor
// (screencast.cpp, over the request plumbing of portalrequest.cpp), and the
// portal hands over a PipeWire stream of it (pipewirestream.cpp). This file
// ties them into a capture source: Open runs the conversation and waits for
// the first picture, every grab takes the newest frame.
//
// Waits (portal answers, the first frame) run a nested event loop: the
// window stays live, timers and hot keys go on, and the program may be
// closed meanwhile; the backend then abandons the wait.
#include "portal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>

#include "pipewirestream.h"
#include "portalrequest.h"
#include "screencast.h"

namespace vcl {

bool IsWaylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0);
}

namespace {

constexpr int kFirstFrameMs = 10000;  // from connecting the stream to its first picture

class TPortalCapture : public ICaptureSource {
public:
    TPortalCapture() {
        FCast.OnClosed = [this] {
            Stop("The desktop closed the screen-cast session.", "the desktop closed the screen-cast session");
        };
        FStream.OnFirstFrame = [this] { FWaiter.Wake(); };
        FStream.OnStop = [this](const std::string& whileRecording, const std::string& beforeFirst) {
            Stop(whileRecording, beforeFirst);
        };
    }
    ~TPortalCapture() override { Close(); }

    void Open() override;
    void Close() override {
        FOpen = false;
        FStream.Close();
        FCast.Close();
    }
    void Abandon() override { FWaiter.Abandon(); }

    // The size the stream last agreed on, not the newest frame's: after a
    // mode change that frame is of the old mode until one of the new mode
    // comes, and the backend sends one only once the screen changes again.
    TPoint ScreenSize() override {
        FStream.Pump();
        return {FStream.Width(), FStream.Height()};
    }
    void Grab(TBitmap& target) override {
        FStream.Pump();  // the newest frame first
        FStream.Frame().CopyTo(target);
    }
    TScreenChanges GrabChanges(TBitmap& target, const TRect& recheck) override {
        FStream.Pump();
        return FStream.TakeChanges(target, recheck);
    }
    TCursorImage CursorImage() override {
        FStream.Pump();
        return FCursorMode == kCursorMetadata ? FStream.Cursor().Image() : TCursorImage{};
    }
    TPoint CursorPos() override { return FStream.Cursor().Position(); }

private:
    void Stop(const std::string& whileRecording, const std::string& beforeFirst);

    TPortalWaiter FWaiter;
    TPortalRequests FRequests{FWaiter};
    TScreenCast FCast{FRequests};
    TPipeWireStream FStream;
    unsigned FCursorMode = kCursorEmbedded;
    bool FBusy = false;  // Open is under way
    bool FOpen = false, FEnded = false;
    std::string FFailure;  // what went wrong while connecting
    QObject FContext;      // for the end told from the loop; gone with the source
};

void TPortalCapture::Open() {
    if (FOpen) return;
    // A second Start while the first still waits for the portal: nothing more to do.
    if (FBusy) throw ECaptureAbandoned();
    FBusy = true;
    struct TDone {
        bool& busy;
        ~TDone() { busy = false; }
    } done{FBusy};
    FEnded = false;
    FFailure.clear();
    FWaiter.Reset();
    try {
        const TScreenCast::TGrant grant = FCast.Start();
        FCursorMode = grant.CursorMode;
        FStream.Connect(grant.Fd, grant.Node, grant.CursorMode);

        // The recording starts on a real picture, which comes within moments.
        // Not always on a still screen: with xdg-desktop-portal-wlr, the casts
        // after the first one of a run send their first picture only once
        // something on the screen changes. Redrawing our own windows is such a
        // change (the same pixels, yet new damage for the compositor).
        QTimer nudge;
        QObject::connect(&nudge, &QTimer::timeout, [] {
            if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible()) w->repaint();
        });
        nudge.start(300);
        const TPortalWaiter::TEnd end =
            FWaiter.Wait([&] { return FStream.Frame().HasFrame() || FEnded || !FFailure.empty(); }, kFirstFrameMs);
        nudge.stop();
        if (!FStream.Frame().HasFrame()) {
            if (end == TPortalWaiter::TEnd::Abandoned) throw ECaptureAbandoned();
            if (!FFailure.empty()) throw Exception("Cannot capture the screen: " + FFailure + ".");
            // Allowed and streaming, yet no picture in all that time: a
            // compositor that never paints into its casts. Say whose.
            const std::string backend = FCast.BackendName();
            throw Exception("Cannot capture the screen: the capture started, but no picture came from " +
                            (backend.empty() ? std::string("the desktop's screen-cast portal") : backend) + ".");
        }
    } catch (...) {
        Close();
        throw;
    }
    FOpen = true;
}

void TPortalCapture::Stop(const std::string& whileRecording, const std::string& beforeFirst) {
    if (!FOpen) {
        // Still waiting for the first picture: Open says why.
        if (beforeFirst.empty()) return;
        if (FFailure.empty()) FFailure = beforeFirst;
        FWaiter.Wake();
        return;
    }
    if (whileRecording.empty() || FEnded) return;
    FEnded = true;
    // Told from the event loop, never from inside PipeWire's or D-Bus's callbacks.
    QTimer::singleShot(0, &FContext, [this, whileRecording] {
        if (OnEnded) OnEnded(whileRecording);
    });
}

}  // namespace

std::unique_ptr<ICaptureSource> CreatePortalCapture() { return std::make_unique<TPortalCapture>(); }

}  // namespace vcl
