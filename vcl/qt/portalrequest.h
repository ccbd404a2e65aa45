// The plumbing under every portal conversation on the session bus: waiting
// in a nested event loop, method calls, and the portal's Request objects
// (a call returns at once with a request path; the answer comes later as
// that Request's Response signal, or never, if we withdraw the question).
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <vector>

class QEventLoop;

namespace vcl {

// Waits run a nested event loop: the window stays live, timers and hot keys
// go on, and the program may be closed meanwhile. Abandon (the program's
// loop is ending) makes every wait under way return at once.
class TPortalWaiter {
public:
    enum class TEnd { Done, TimedOut, Abandoned };
    // Until done() holds, timeoutMs are up (when above 0) or Abandon is
    // called; Wake has the wait look at done() again.
    TEnd Wait(const std::function<bool()>& done, int timeoutMs);
    void Wake();
    void Abandon();
    bool Abandoned() const { return FAbandoned; }
    // A new Open: what was abandoned before no longer counts.
    void Reset() { FAbandoned = false; }

private:
    std::vector<QEventLoop*> FLoops;  // the waits under way, innermost last
    bool FAbandoned = false;
};

class TPortalRequests : public QObject {
    Q_OBJECT

public:
    explicit TPortalRequests(TPortalWaiter& waiter) : FWaiter(waiter) {}

    QDBusConnection& Bus() { return FBus; }
    // A name for an object of ours (a request, a session), unique on our
    // bus connection for the whole run.
    QString Token();
    // A method call of the portal, its reply waited for. Throws
    // ECaptureAbandoned when abandoned, else an Exception naming step.
    QDBusMessage Call(const QDBusMessage& msg, const char* step);
    // A ScreenCast method that answers through a Request: its results, or
    // an Exception (response 1 is the user's refusal).
    QVariantMap Request(const QString& method, QList<QVariant> args, QVariantMap options, const char* step);

public slots:
    void OnResponse(uint response, const QVariantMap& results);

private:
    void Listen(const QString& path, bool on);

    TPortalWaiter& FWaiter;
    QDBusConnection FBus = QDBusConnection::sessionBus();
    bool FWaiting = false, FAnswered = false;
    uint FResponse = 0;
    QVariantMap FResults;
};

// Names of the portal's service and of the ScreenCast interface.
extern const char* const kPortalService;
extern const char* const kPortalPath;
extern const char* const kScreenCastInterface;
// The message of a refused (or empty) permission.
extern const char* const kNotAllowed;

}  // namespace vcl
