// The ScreenCast conversation with the portal: which cursor modes it offers,
// CreateSession, SelectSources (one monitor, the cursor embedded by the
// compositor where it offers that, else as metadata beside the frames,
// permission kept while the program runs), Start (where the compositor may
// show its dialog) and OpenPipeWireRemote. Start's answer carries a restore
// token; the next conversation hands it back so that the user is asked once
// per run. The token stays in memory only.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "portalrequest.h"

namespace vcl {

constexpr unsigned kCursorEmbedded = 2, kCursorMetadata = 4;

// The portal's backend that serves this desktop, by its program's name
// ("xdg-desktop-portal-kde"), from the names on the session bus
// (org.freedesktop.impl.portal.desktop.NAME) and XDG_CURRENT_DESKTOP (a
// colon-separated list, matched without regard to case). The GTK backend casts
// no screen, so it counts only where it is the one there; "" when none is.
std::string PortalBackendName(const std::vector<std::string>& busNames, const std::string& currentDesktops);

class TScreenCast : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    explicit TScreenCast(TPortalRequests& requests) : FRequests(requests) {}
    ~TScreenCast() override { Close(); }

    struct TGrant {
        std::uint32_t Node = 0;  // the monitor's PipeWire node
        int Fd = -1;             // the PipeWire connection, ours to close
        unsigned CursorMode = 0; // kCursorEmbedded, kCursorMetadata or 0 (none)
    };
    // The whole conversation; throws (ECaptureAbandoned, or an Exception
    // whose message says why) and then leaves no session behind.
    TGrant Start();
    // Ends the session, and with it the desktop's "screen is shared" sign.
    void Close();
    // The backend on this session's bus (PortalBackendName), for messages.
    std::string BackendName();

    // The desktop closed our session (told once per session).
    std::function<void()> OnClosed;

public slots:
    void OnSessionClosed(const QVariantMap&);

private:
    TGrant Converse();

    TPortalRequests& FRequests;
    QString FSession;       // object path of the portal session, empty when none
    QString FRestoreToken;  // from the last Start, for the next one
};

}  // namespace vcl
