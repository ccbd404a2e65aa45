/*
 * Makes portal requests read like blocking calls while the GUI thread goes on handling events.
 * Request subscribes to the answer, sends the method through Call, waits until OnResponse has
 * stored the answer, and returns the results or throws. Both waits go through TPortalWaiter::Wait,
 * a nested event loop that Wake, a time limit or Abandon makes return. An abandoned wait surfaces
 * as ECaptureAbandoned, a refusal or error as an Exception with text for the user.
 */
#include "portalrequest.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <string>

#include "capture.h"

namespace vcl {

const char* const kPortalService = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kScreenCastInterface = "org.freedesktop.portal.ScreenCast";
const char* const kNotAllowed = "The screen capture was not allowed.";

namespace {

constexpr int kCallTimeoutMs = 30000;  // a method call, portal activation included
const char* const kRequestInterface = "org.freedesktop.portal.Request";

// Tokens name objects of our bus connection: one count for every source.
unsigned GToken = 0;

}  // namespace

// ---- waits

TPortalWaiter::TEnd TPortalWaiter::Wait(const std::function<bool()>& done, int timeoutMs) {
    // The condition is tested before the loop first runs and after each exit, so an event that
    // came early costs no wait and a stray Wake only leads to another round. A timeoutMs of 0 sets
    // no limit.
    bool timedOut = false;
    QEventLoop loop;
    // Waits can nest, so this is a stack with the innermost loop last.
    FLoops.push_back(&loop);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        timedOut = true;
        loop.exit(0);
    });
    if (timeoutMs > 0) limit.start(timeoutMs);
    while (!done() && !timedOut && !FAbandoned) loop.exec();
    FLoops.pop_back();
    // Asked once more, so that an answer arriving together with the time limit or Abandon still
    // counts.
    if (done()) return TEnd::Done;
    return FAbandoned ? TEnd::Abandoned : TEnd::TimedOut;
}

void TPortalWaiter::Wake() {
    // With no wait under way nothing is remembered; a later Wait sees the change through its own
    // condition.
    if (!FLoops.empty()) FLoops.back()->exit(0);
}

void TPortalWaiter::Abandon() {
    // The flag outlasts the loops ended here, so a Wait begun afterwards does not block either.
    FAbandoned = true;
    // Each loop returns once whatever runs inside it (a box) has returned.
    for (QEventLoop* loop : FLoops) loop->exit(0);
}

// ---- calls and requests

QString TPortalRequests::Token() { return QString("msv%1_%2").arg(::getpid()).arg(++GToken); }

QDBusMessage TPortalRequests::Call(const QDBusMessage& msg, const char* step) {
    // The wait below needs no limit of its own: after kCallTimeoutMs the pending call finishes
    // with an error reply.
    QDBusPendingCallWatcher watcher(FBus.asyncCall(msg, kCallTimeoutMs));
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [this] { FWaiter.Wake(); });
    if (FWaiter.Wait([&] { return watcher.isFinished(); }, 0) != TPortalWaiter::TEnd::Done)
        throw ECaptureAbandoned();
    QDBusMessage reply = watcher.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString name = reply.errorName();
        // These names mean that the service, method, interface or object does not exist. Other
        // errors keep the portal's own text, and step has to be a verb phrase that fits after
        // "failed to" and "could not".
        if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.UnknownMethod" ||
            name == "org.freedesktop.DBus.Error.UnknownInterface" || name == "org.freedesktop.DBus.Error.UnknownObject")
            throw Exception("Cannot capture the screen: no screen-cast portal on the session bus.");
        throw Exception(std::string("Cannot capture the screen: the screen-cast portal failed to ") + step + " (" +
                        reply.errorMessage().toStdString() + ").");
    }
    return reply;
}

void TPortalRequests::Listen(const QString& path, bool on) {
    if (on)
        FBus.connect(kPortalService, path, kRequestInterface, "Response", this, SLOT(OnResponse(uint, QVariantMap)));
    else
        FBus.disconnect(kPortalService, path, kRequestInterface, "Response", this,
                        SLOT(OnResponse(uint, QVariantMap)));
}

void TPortalRequests::OnResponse(uint response, const QVariantMap& results) {
    // Takes the first answer to a request under way; repeated or late ones are dropped.
    if (!FWaiting || FAnswered) return;
    FAnswered = true;
    FResponse = response;
    FResults = results;
    FWaiter.Wake();
}

QVariantMap TPortalRequests::Request(const QString& method, QList<QVariant> args, QVariantMap options,
                                     const char* step) {
    // Listen on the request's path before calling, so that no answer is missed.
    const QString token = Token();
    // A bus name of :1.42 becomes 1_42, so with the token msv900_3 the path ends in
    // request/1_42/msv900_3.
    QString sender = FBus.baseService().mid(1);
    sender.replace('.', '_');
    QString path = QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    options["handle_token"] = token;
    Listen(path, true);
    FAnswered = false;
    FResults.clear();
    args << options;
    QDBusMessage msg = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenCastInterface, method);
    msg.setArguments(args);
    QDBusMessage reply;
    // Set before the call, because the answer may arrive while Call is still waiting for the
    // reply.
    FWaiting = true;
    try {
        reply = Call(msg, step);
    } catch (...) {
        FWaiting = false;
        Listen(path, false);
        throw;
    }
    // An older portal may choose another path; then listen there.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // If the answer has already come, the first path was the right one and stays.
    if (!handle.isEmpty() && handle != path && !FAnswered) {
        Listen(path, false);
        path = handle;
        Listen(path, true);
    }
    // The user may take as long as they like over the dialog.
    const TPortalWaiter::TEnd end = FWaiter.Wait([&] { return FAnswered; }, 0);
    FWaiting = false;
    Listen(path, false);
    if (end != TPortalWaiter::TEnd::Done) {
        // The program is ending: withdraw the question.
        FBus.asyncCall(QDBusMessage::createMethodCall(kPortalService, path, kRequestInterface, "Close"));
        throw ECaptureAbandoned();
    }
    // 1 means that the user turned the request down, 0 is success, and anything else ended it in
    // another way.
    if (FResponse == 1) throw Exception(kNotAllowed);
    if (FResponse != 0)
        throw Exception(std::string("Cannot capture the screen: the screen-cast portal could not ") + step + ".");
    return FResults;
}

}  // namespace vcl
