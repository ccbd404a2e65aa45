/*
 * Talks to the desktop portal over D-Bus to get a PipeWire stream of a monitor, and works out
 * which backend program serves the portal. Start runs Converse and, if any step throws, calls
 * Close before passing the exception on. Converse's steps build on each other: the session path
 * from CreateSession goes into the later requests, and a node must be found before the PipeWire
 * descriptor is asked for. FSession ties the methods together: while it is empty, Close and
 * OnSessionClosed do nothing.
 */
#include "screencast.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture.h"

namespace vcl {

namespace {

constexpr unsigned kSourceMonitor = 1;
constexpr unsigned kPersistWhileRunning = 1;
const char* const kSessionInterface = "org.freedesktop.portal.Session";

const char* const kBackendPrefix = "org.freedesktop.impl.portal.desktop.";

// The lambda takes unsigned char because std::tolower is undefined for negative char values, which
// bytes above 127 can be.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::string PortalBackendName(const std::vector<std::string>& busNames, const std::string& currentDesktops) {
    std::vector<std::string> backends;
    for (const std::string& n : busNames)
        if (n.size() > std::strlen(kBackendPrefix) && n.rfind(kBackendPrefix, 0) == 0)
            backends.push_back(n.substr(std::strlen(kBackendPrefix)));
    if (backends.empty()) return "";
    std::string pick;
    // The first desktop of the list with a backend of its name wins.
    for (size_t at = 0; pick.empty() && at <= currentDesktops.size();) {
        // With "GNOME:KDE" and a backend "kde", the first pass reads 0 to 5 ("gnome", no match)
        // and the second 6 to 9 ("kde", picked). An empty list gets one pass with an empty entry,
        // which is skipped below.
        size_t end = currentDesktops.find(':', at);
        if (end == std::string::npos) end = currentDesktops.size();
        const std::string d = Lower(currentDesktops.substr(at, end - at));
        for (const std::string& b : backends)
            if (!d.empty() && Lower(b) == d) pick = b;
        at = end + 1;
    }
    // No desktop matched by name, so the first backend in bus order other than gtk is taken:
    // "gtk", "wlr" gives wlr.
    if (pick.empty())
        for (const std::string& b : backends)
            if (b != "gtk") {
                pick = b;
                break;
            }
    if (pick.empty()) pick = backends[0];
    return "xdg-desktop-portal-" + pick;
}

std::string TScreenCast::BackendName() {
    std::vector<std::string> names;
    // Without a bus interface or a valid reply the list stays empty and the result is "", not an
    // exception.
    if (QDBusConnectionInterface* bus = FRequests.Bus().interface()) {
        const QDBusReply<QStringList> reply = bus->registeredServiceNames();
        if (reply.isValid())
            for (const QString& n : reply.value()) names.push_back(n.toStdString());
    }
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    return PortalBackendName(names, desktops ? desktops : "");
}

// message() is only meaningful while Qt delivers a D-Bus message, so this slot is not for direct
// calls. FSession stays set here; Close clears it.
void TScreenCast::OnSessionClosed(const QVariantMap&) {
    // Only our session's end counts, not a late word about an earlier one.
    if (FSession.isEmpty() || message().path() != FSession) return;
    if (OnClosed) OnClosed();
}

TScreenCast::TGrant TScreenCast::Start() {
    try {
        return Converse();
    } catch (...) {
        Close();
        throw;
    }
}

TScreenCast::TGrant TScreenCast::Converse() {
    TGrant grant;
    QDBusConnection& bus = FRequests.Bus();
    if (!bus.isConnected()) throw Exception("Cannot capture the screen: no session bus to ask a screen-cast portal.");

    // What the portal offers: a cursor drawn in, or described beside the frames.
    QDBusMessage get =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, "org.freedesktop.DBus.Properties", "Get");
    get << QString(kScreenCastInterface) << QString("AvailableCursorModes");
    unsigned modes = 0;
    try {
        // An answer without arguments falls through the default values to 0 and does not throw.
        modes = FRequests.Call(get, "answer").arguments().value(0).value<QDBusVariant>().variant().toUInt();
    } catch (const ECaptureAbandoned&) {
        // Passed on as it is, so that an abandoned capture is not reported as a missing portal.
        throw;
    } catch (const Exception&) {
        // A portal without the interface (no backend offers screen casts) answers with an error too.
        throw Exception("Cannot capture the screen: no screen-cast portal on the session bus.");
    }
    // Embedded wins where both are offered: 7 gives 2, 5 gives 4, 1 gives 0, and 0 leaves
    // cursor_mode out of the request below.
    grant.CursorMode = (modes & kCursorEmbedded) ? kCursorEmbedded : (modes & kCursorMetadata) ? kCursorMetadata : 0;

    QVariantMap created =
        FRequests.Request("CreateSession", {}, {{"session_handle_token", FRequests.Token()}}, "open a session");
    // Kept in the member at once, so that Start's Close can end the session if a later step
    // throws.
    FSession = created.value("session_handle").toString();
    if (FSession.isEmpty()) throw Exception("Cannot capture the screen: the screen-cast portal opened no session.");
    bus.connect(kPortalService, FSession, kSessionInterface, "Closed", this, SLOT(OnSessionClosed(QVariantMap)));
    const QDBusObjectPath session(FSession);

    QVariantMap select{{"types", kSourceMonitor}, {"multiple", false}, {"persist_mode", kPersistWhileRunning}};
    if (grant.CursorMode) select["cursor_mode"] = grant.CursorMode;
    if (!FRestoreToken.isEmpty()) select["restore_token"] = FRestoreToken;
    FRequests.Request("SelectSources", {QVariant::fromValue(session)}, select, "choose a monitor");

    QVariantMap started = FRequests.Request("Start", {QVariant::fromValue(session), QString()}, {}, "share the screen");
    // Stored before the streams are checked, so the token survives a failure further down; an
    // answer without one keeps the old token.
    if (started.contains("restore_token")) FRestoreToken = started.value("restore_token").toString();
    // streams: a(ua{sv}), the PipeWire node of each source and its properties.
    bool haveNode = false;
    // Must stay const: on a non-const QDBusArgument, beginStructure picks the overload that
    // writes. A missing or differently typed value is no ArrayType and ends in the kNotAllowed
    // throw.
    const QDBusArgument streams = started.value("streams").value<QDBusArgument>();
    if (streams.currentType() == QDBusArgument::ArrayType) {
        streams.beginArray();
        while (!streams.atEnd() && !haveNode) {
            uint id = 0;
            QVariantMap props;
            streams.beginStructure();
            streams >> id >> props;
            streams.endStructure();
            grant.Node = id;
            haveNode = true;
        }
        streams.endArray();
    }
    if (!haveNode) throw Exception(kNotAllowed);  // allowed, yet nothing to record

    QDBusMessage remote =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenCastInterface, "OpenPipeWireRemote");
    remote << QVariant::fromValue(session) << QVariantMap{};
    const QDBusUnixFileDescriptor fd =
        FRequests.Call(remote, "hand over the stream").arguments().value(0).value<QDBusUnixFileDescriptor>();
    if (!fd.isValid())
        throw Exception("Cannot capture the screen: the screen-cast portal gave no PipeWire connection.");
    // Our own descriptor (the message's copy goes with it), closed on exec:
    // a program we start (the desktop's URL opener) must not hold the cast.
    grant.Fd = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (grant.Fd < 0)
        throw Exception(std::string("Cannot capture the screen: the PipeWire connection could not be kept (") +
                        std::strerror(errno) + ").");
    return grant;
}

// Can be called repeatedly. The signal is disconnected first, so our own Close does not come back
// as the desktop's, and the path is cleared last because both calls need it. The call does not
// wait for an answer. FRestoreToken is kept for the next Start.
void TScreenCast::Close() {
    if (FSession.isEmpty()) return;
    QDBusConnection& bus = FRequests.Bus();
    bus.disconnect(kPortalService, FSession, kSessionInterface, "Closed", this, SLOT(OnSessionClosed(QVariantMap)));
    bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, FSession, kSessionInterface, "Close"));
    FSession.clear();
}

}  // namespace vcl
