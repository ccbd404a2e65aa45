// The primary screen of a Wayland desktop. A Wayland compositor lets no
// client read the screen; the program asks the ScreenCast portal
// (org.freedesktop.portal.ScreenCast on the session bus) for one monitor,
// and the portal hands over a PipeWire stream of it.
//
// The conversation (Open): CreateSession, SelectSources (one monitor, the
// cursor embedded by the compositor where it offers that, else as metadata
// that we draw ourselves, permission kept while the program runs), Start
// (where the compositor may show its dialog), OpenPipeWireRemote. Every call
// but the last answers later through a Request object's Response signal.
// Start's answer carries a restore token; the next Open hands it back so
// that the user is asked once per run. The token stays in memory only.
//
// One thread: PipeWire's loop runs inside the Qt event loop. Its epoll fd is
// watched by a socket notifier and the loop is iterated, without waiting,
// whenever the fd is readable and once more at every grab; so the stream's
// callbacks run on the GUI thread between other events and the newest frame
// needs no lock. The cost is a copy of each frame on the GUI thread when it
// arrives, which is small against the encoding of a tick.
//
// Waits (portal answers, the first frame) run a nested event loop: the
// window stays live, timers and hot keys go on, and the program may be
// closed meanwhile.
#include "portal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "forms.h"
#include "streamframe.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace vcl {

bool IsWaylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0);
}

namespace {

const char* const kService = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kScreenCast = "org.freedesktop.portal.ScreenCast";

constexpr unsigned kSourceMonitor = 1;
constexpr unsigned kCursorEmbedded = 2, kCursorMetadata = 4;
constexpr unsigned kPersistWhileRunning = 1;
constexpr int kCallTimeoutMs = 30000;    // a method call, portal activation included
constexpr int kFirstFrameMs = 10000;     // from connecting the stream to its first picture
constexpr int kCursorBitmapMax = 256;   // largest cursor bitmap we take in metadata

const char* const kNotAllowed = "The screen capture was not allowed.";

std::optional<TStreamPixels> LayoutOf(std::uint32_t format) {
    switch (format) {
        case SPA_VIDEO_FORMAT_BGRx: return TStreamPixels::BGRx;
        case SPA_VIDEO_FORMAT_BGRA: return TStreamPixels::BGRA;
        case SPA_VIDEO_FORMAT_RGBx: return TStreamPixels::RGBx;
        case SPA_VIDEO_FORMAT_RGBA: return TStreamPixels::RGBA;
        case SPA_VIDEO_FORMAT_xRGB: return TStreamPixels::xRGB;
        case SPA_VIDEO_FORMAT_ARGB: return TStreamPixels::ARGB;
        case SPA_VIDEO_FORMAT_xBGR: return TStreamPixels::xBGR;
        case SPA_VIDEO_FORMAT_ABGR: return TStreamPixels::ABGR;
        default: return std::nullopt;
    }
}

std::size_t CursorMetaSize(int w, int h) {
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<std::size_t>(w) * h * 4;
}

class TPortalCapture : public QObject, protected QDBusContext, public ICaptureSource {
    Q_OBJECT

public:
    TPortalCapture() { pw_init(nullptr, nullptr); }
    ~TPortalCapture() override {
        Close();
        pw_deinit();
    }

    void Open() override;
    void Close() override;

    TPoint ScreenSize() override {
        Pump();
        if (FFrame.HasFrame()) return {FFrame.Width(), FFrame.Height()};
        return {FWidth, FHeight};
    }
    void Grab(TBitmap& target) override {
        Pump();  // the newest frame first
        FFrame.CopyTo(target);
    }
    TCursorImage CursorImage() override {
        Pump();
        return FCursorMode == kCursorMetadata ? FCursor.Image() : TCursorImage{};
    }
    TPoint CursorPos() override { return FCursor.Position(); }

public slots:
    void OnResponse(uint response, const QVariantMap& results) {
        if (!FWaiting || FAnswered) return;
        FAnswered = true;
        FResponse = response;
        FResults = results;
        Wake();
    }
    void OnSessionClosed(const QVariantMap&) {
        // Only our session's end counts, not a late word about an earlier one.
        if (FSession.isEmpty() || message().path() != FSession) return;
        if (FOpen)
            End("The desktop closed the screen-cast session.");
        else
            Failed("the desktop closed the screen-cast session");
    }

private:
    // A portal call that answers through a Request: returns its results, or
    // throws. Response 1 is the user's refusal, anything else a failure.
    QVariantMap Request(const QString& method, QList<QVariant> args, QVariantMap options, const char* step);
    QDBusMessage Call(QDBusMessage msg, const char* step);
    // Runs a nested event loop until done(), the time is up (timeoutMs > 0),
    // or the program is asked to end; Wake has it look at done() again.
    void Wait(const std::function<bool()>& done, int timeoutMs);
    void Wake() {
        if (FWaitLoop) FWaitLoop->exit(0);
    }
    void Connect(int fd, std::uint32_t node);
    void Pump() {
        if (FLoopPw) pw_loop_iterate(FLoopPw, 0);
    }
    void End(const std::string& why);
    void Failed(const std::string& why) {
        if (FFailure.empty()) FFailure = why;
        Wake();
    }
    void Fail(const std::string& why) {
        Close();
        throw Exception(why);
    }

    static void OnStreamState(void* data, pw_stream_state, pw_stream_state state, const char* error);
    static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void OnProcess(void* data);
    static void OnCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
    static void OnGlobalRemove(void* data, std::uint32_t id);

    QDBusConnection FBus = QDBusConnection::sessionBus();
    QEventLoop* FWaitLoop = nullptr;
    bool FBusy = false;  // Open is under way
    bool FWaiting = false, FAnswered = false, FTimedOut = false;
    uint FResponse = 0;
    QVariantMap FResults;
    static inline unsigned GToken = 0;  // tokens name objects of our bus connection: one count for all

    QString FSession;       // object path of the portal session, empty when none
    QString FRestoreToken;  // from the last Start, for the next one
    unsigned FCursorMode = kCursorEmbedded;

    pw_loop* FLoopPw = nullptr;
    QSocketNotifier* FNotifier = nullptr;
    pw_context* FContext = nullptr;
    pw_core* FCore = nullptr;
    pw_registry* FRegistry = nullptr;
    pw_stream* FStream = nullptr;
    spa_hook FStreamHook{}, FCoreHook{}, FRegistryHook{};
    std::uint32_t FNode = 0;
    bool FOpen = false, FEnded = false;
    std::string FFailure;  // what went wrong while connecting
    int FWidth = 0, FHeight = 0;
    TStreamPixels FLayout = TStreamPixels::BGRx;
    TNewestFrame FFrame;
    TStreamCursor FCursor;
};

QDBusMessage TPortalCapture::Call(QDBusMessage msg, const char* step) {
    QDBusPendingCallWatcher watcher(FBus.asyncCall(msg, kCallTimeoutMs));
    bool done = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] {
        done = true;
        Wake();
    });
    Wait([&] { return done || watcher.isFinished(); }, 0);
    if (!watcher.isFinished()) {  // the program is ending
        Close();
        throw ECaptureAbandoned();
    }
    QDBusMessage reply = watcher.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString name = reply.errorName();
        if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.UnknownMethod" ||
            name == "org.freedesktop.DBus.Error.UnknownInterface" || name == "org.freedesktop.DBus.Error.UnknownObject")
            Fail("Cannot capture the screen: no screen-cast portal on the session bus.");
        Fail(std::string("Cannot capture the screen: the screen-cast portal failed to ") + step + " (" +
             reply.errorMessage().toStdString() + ").");
    }
    return reply;
}

QVariantMap TPortalCapture::Request(const QString& method, QList<QVariant> args, QVariantMap options,
                                    const char* step) {
    // Listen on the request's path before calling, so that no answer is missed.
    const QString token = QString("msv%1_%2").arg(::getpid()).arg(++GToken);
    QString sender = FBus.baseService().mid(1);
    sender.replace('.', '_');
    QString path = QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    options["handle_token"] = token;
    FBus.connect(kService, path, "org.freedesktop.portal.Request", "Response", this,
                 SLOT(OnResponse(uint, QVariantMap)));
    FAnswered = false;
    FResults.clear();
    args << options;
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    msg.setArguments(args);
    QDBusMessage reply;
    try {
        FWaiting = true;
        reply = Call(msg, step);
    } catch (...) {
        FWaiting = false;
        FBus.disconnect(kService, path, "org.freedesktop.portal.Request", "Response", this,
                        SLOT(OnResponse(uint, QVariantMap)));
        throw;
    }
    // An older portal may choose another path; then listen there.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != path && !FAnswered) {
        FBus.disconnect(kService, path, "org.freedesktop.portal.Request", "Response", this,
                        SLOT(OnResponse(uint, QVariantMap)));
        path = handle;
        FBus.connect(kService, path, "org.freedesktop.portal.Request", "Response", this,
                     SLOT(OnResponse(uint, QVariantMap)));
    }
    // The user may take as long as they like over the dialog.
    Wait([&] { return FAnswered; }, 0);
    FWaiting = false;
    FBus.disconnect(kService, path, "org.freedesktop.portal.Request", "Response", this,
                    SLOT(OnResponse(uint, QVariantMap)));
    if (!FAnswered) {
        // The program is ending: withdraw the question.
        FBus.asyncCall(QDBusMessage::createMethodCall(kService, path, "org.freedesktop.portal.Request", "Close"));
        Close();
        throw ECaptureAbandoned();
    }
    if (FResponse == 1) Fail(kNotAllowed);
    if (FResponse != 0) Fail(std::string("Cannot capture the screen: the screen-cast portal could not ") + step + ".");
    return FResults;
}

void TPortalCapture::Wait(const std::function<bool()>& done, int timeoutMs) {
    FTimedOut = false;
    QEventLoop loop;
    QEventLoop* outer = FWaitLoop;
    FWaitLoop = &loop;
    QTimer poll;  // notices that the program was asked to end
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Application && Application->Terminated()) loop.exit(0);
    });
    poll.start(50);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        FTimedOut = true;
        loop.exit(0);
    });
    if (timeoutMs > 0) limit.start(timeoutMs);
    while (!done() && !FTimedOut && !(Application && Application->Terminated())) loop.exec();
    FWaitLoop = outer;
}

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
    FFrame.Clear();
    FCursor.Clear();
    if (!FBus.isConnected())
        Fail("Cannot capture the screen: no session bus to ask a screen-cast portal.");

    // What the portal offers: a cursor drawn in, or described beside the frames.
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    get << QString(kScreenCast) << QString("AvailableCursorModes");
    unsigned modes = 0;
    try {
        modes = Call(get, "answer").arguments().value(0).value<QDBusVariant>().variant().toUInt();
    } catch (const ECaptureAbandoned&) {
        throw;
    } catch (const Exception&) {
        // A portal without the interface (no backend offers screen casts) answers with an error too.
        Fail("Cannot capture the screen: no screen-cast portal on the session bus.");
    }
    FCursorMode = (modes & kCursorEmbedded) ? kCursorEmbedded : (modes & kCursorMetadata) ? kCursorMetadata : 0;

    QVariantMap created =
        Request("CreateSession", {}, {{"session_handle_token", QString("msv%1_%2").arg(::getpid()).arg(++GToken)}}, "open a session");
    FSession = created.value("session_handle").toString();
    if (FSession.isEmpty()) Fail("Cannot capture the screen: the screen-cast portal opened no session.");
    FBus.connect(kService, FSession, "org.freedesktop.portal.Session", "Closed", this,
                 SLOT(OnSessionClosed(QVariantMap)));
    const QDBusObjectPath session(FSession);

    QVariantMap select{{"types", kSourceMonitor},
                       {"multiple", false},
                       {"persist_mode", kPersistWhileRunning}};
    if (FCursorMode) select["cursor_mode"] = FCursorMode;
    if (!FRestoreToken.isEmpty()) select["restore_token"] = FRestoreToken;
    Request("SelectSources", {QVariant::fromValue(session)}, select, "choose a monitor");

    QVariantMap started = Request("Start", {QVariant::fromValue(session), QString()}, {}, "share the screen");
    if (started.contains("restore_token")) FRestoreToken = started.value("restore_token").toString();
    // streams: a(ua{sv}), the PipeWire node of each source and its properties.
    std::uint32_t node = 0;
    bool haveNode = false;
    const QDBusArgument streams = started.value("streams").value<QDBusArgument>();
    if (streams.currentType() == QDBusArgument::ArrayType) {
        streams.beginArray();
        while (!streams.atEnd() && !haveNode) {
            uint id = 0;
            QVariantMap props;
            streams.beginStructure();
            streams >> id >> props;
            streams.endStructure();
            node = id;
            haveNode = true;
        }
        streams.endArray();
    }
    if (!haveNode) Fail(kNotAllowed);  // allowed, yet nothing to record

    QDBusMessage remote = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, "OpenPipeWireRemote");
    remote << QVariant::fromValue(session) << QVariantMap{};
    const QDBusUnixFileDescriptor fd = Call(remote, "hand over the stream").arguments().value(0)
                                           .value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) Fail("Cannot capture the screen: the screen-cast portal gave no PipeWire connection.");
    Connect(::dup(fd.fileDescriptor()), node);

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
    Wait([&] { return FFrame.HasFrame() || FEnded || !FFailure.empty(); }, kFirstFrameMs);
    nudge.stop();
    if (!FFrame.HasFrame()) {
        const bool abandoned = Application && Application->Terminated();
        std::string why = !FFailure.empty() ? FFailure : "the screen cast sent no picture";
        Close();
        if (abandoned) throw ECaptureAbandoned();
        throw Exception("Cannot capture the screen: " + why + ".");
    }
    FOpen = true;
}

void TPortalCapture::Connect(int fd, std::uint32_t node) {
    FNode = node;
    FLoopPw = pw_loop_new(nullptr);
    if (!FLoopPw) {
        ::close(fd);
        Fail("Cannot capture the screen: PipeWire could not be set up.");
    }
    pw_loop_enter(FLoopPw);
    FNotifier = new QSocketNotifier(pw_loop_get_fd(FLoopPw), QSocketNotifier::Read);
    QObject::connect(FNotifier, &QSocketNotifier::activated, [this] { Pump(); });
    FContext = pw_context_new(FLoopPw, nullptr, 0);
    if (FContext) FCore = pw_context_connect_fd(FContext, fd, nullptr, 0);  // takes the fd
    else ::close(fd);
    if (!FCore) Fail("Cannot capture the screen: PipeWire is not running or refused the connection.");

    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = OnCoreError;
        return e;
    }();
    pw_core_add_listener(FCore, &FCoreHook, &coreEvents, this);
    // The monitor's node going away ends the cast (output unplugged, backend gone).
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global_remove = OnGlobalRemove;
        return e;
    }();
    FRegistry = pw_core_get_registry(FCore, PW_VERSION_REGISTRY, 0);
    if (FRegistry) pw_registry_add_listener(FRegistry, &FRegistryHook, &registryEvents, this);

    FStream = pw_stream_new(FCore, "Meva Screen Video",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!FStream) Fail("Cannot capture the screen: PipeWire could not make a stream.");
    static const pw_stream_events streamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = OnStreamState;
        e.param_changed = OnParamChanged;
        e.process = OnProcess;
        return e;
    }();
    pw_stream_add_listener(FStream, &FStreamHook, &streamEvents, this);

    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{8192, 8192};
    spa_fraction rate{0, 1}, minRate{0, 1}, maxRate{1000, 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    const int res = pw_stream_connect(FStream, PW_DIRECTION_INPUT, node,
                                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                   PW_STREAM_FLAG_MAP_BUFFERS),
                                      params, 1);
    if (res < 0) Fail(std::string("Cannot capture the screen: PipeWire would not connect the stream (") +
                      std::strerror(-res) + ").");
}

void TPortalCapture::OnStreamState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<TPortalCapture*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        const std::string why = std::string("the screen cast failed (") + (error ? error : "no reason given") + ")";
        if (self->FOpen)
            self->End("The " + why.substr(4) + ".");
        else
            self->Failed(why);
    } else if (state == PW_STREAM_STATE_UNCONNECTED && self->FOpen) {
        self->End("The desktop ended the screen cast.");
    }
}

void TPortalCapture::OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<TPortalCapture*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    const std::optional<TStreamPixels> layout = LayoutOf(info.format);
    if (!layout) {
        self->Failed("the screen cast offers no 32-bit RGB picture");
        return;
    }
    self->FLayout = *layout;
    self->FWidth = static_cast<int>(info.size.width);
    self->FHeight = static_cast<int>(info.size.height);

    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3];
    std::uint32_t n = 0;
    // Shared memory only: the pixels are read by the processor.
    params[n++] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
                                   SPA_POD_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    if (self->FCursorMode == kCursorMetadata) {
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(static_cast<int>(CursorMetaSize(64, 64)), static_cast<int>(CursorMetaSize(1, 1)),
                                     static_cast<int>(CursorMetaSize(kCursorBitmapMax, kCursorBitmapMax)))));
    }
    pw_stream_update_params(self->FStream, params, n);
}

void TPortalCapture::OnProcess(void* data) {
    auto* self = static_cast<TPortalCapture*>(data);
    // Only the newest buffer counts; older ones go straight back.
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->FStream)) {
        if (newest) pw_stream_queue_buffer(self->FStream, newest);
        newest = b;
    }
    if (!newest) return;
    spa_buffer* buf = newest->buffer;
    const auto* header =
        static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
    const bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
    if (buf->n_datas > 0 && !corrupted) {
        const spa_data& d = buf->datas[0];
        if (d.data && d.chunk && !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && d.chunk->size > 0 &&
            d.chunk->offset < d.maxsize) {
            const std::ptrdiff_t stride = d.chunk->stride > 0 ? d.chunk->stride : self->FWidth * 4;
            const std::size_t bytes = std::min<std::size_t>(d.chunk->size, d.maxsize - d.chunk->offset);
            if (self->FFrame.Offer(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, bytes, self->FWidth,
                                   self->FHeight, stride, self->FLayout) &&
                self->FFrame.Serial() == 1)
                self->Wake();
        }
    }
    if (self->FCursorMode == kCursorMetadata) {
        const auto* c =
            static_cast<const spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (c) {
            std::optional<TStreamCursor::TBitmapUpdate> bitmap;
            if (c->id != 0 && c->bitmap_offset >= sizeof(spa_meta_cursor)) {
                const auto* bm = SPA_PTROFF(c, c->bitmap_offset, const spa_meta_bitmap);
                const std::optional<TStreamPixels> layout = LayoutOf(bm->format);
                TStreamCursor::TBitmapUpdate u;
                if (layout) {
                    u.Layout = *layout;
                    u.Width = static_cast<int>(bm->size.width);
                    u.Height = static_cast<int>(bm->size.height);
                    u.Stride = bm->stride;
                    u.Pixels = SPA_PTROFF(bm, bm->offset, const std::uint8_t);
                    const std::size_t meta = CursorMetaSize(kCursorBitmapMax, kCursorBitmapMax);
                    const std::size_t used = c->bitmap_offset + bm->offset;
                    u.Bytes = used < meta ? meta - used : 0;
                }
                bitmap = u;
            }
            self->FCursor.Update(c->id, c->position.x, c->position.y, c->hotspot.x, c->hotspot.y, bitmap);
        }
    }
    pw_stream_queue_buffer(self->FStream, newest);
}

void TPortalCapture::OnCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<TPortalCapture*>(data);
    if (id != PW_ID_CORE) return;
    const std::string why = std::string("PipeWire failed (") + (message ? message : std::strerror(-res)) + ")";
    if (self->FOpen)
        self->End("The screen cast ended: " + why + ".");
    else
        self->Failed(why);
}

void TPortalCapture::OnGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<TPortalCapture*>(data);
    if (id != self->FNode) return;
    if (self->FOpen)
        self->End("The desktop ended the screen cast.");
    else
        self->Failed("the screen cast ended before its first picture");
}

void TPortalCapture::End(const std::string& why) {
    if (!FOpen || FEnded) return;
    FEnded = true;
    // Told from the event loop, never from inside PipeWire's or D-Bus's callbacks.
    QTimer::singleShot(0, this, [this, why] {
        if (OnEnded) OnEnded(why);
    });
}

void TPortalCapture::Close() {
    FOpen = false;
    if (FStream) {
        spa_hook_remove(&FStreamHook);
        pw_stream_disconnect(FStream);
        pw_stream_destroy(FStream);
        FStream = nullptr;
    }
    if (FRegistry) {
        spa_hook_remove(&FRegistryHook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(FRegistry));
        FRegistry = nullptr;
    }
    if (FCore) {
        spa_hook_remove(&FCoreHook);
        pw_core_disconnect(FCore);
        FCore = nullptr;
    }
    if (FContext) {
        pw_context_destroy(FContext);
        FContext = nullptr;
    }
    delete FNotifier;
    FNotifier = nullptr;
    if (FLoopPw) {
        pw_loop_leave(FLoopPw);
        pw_loop_destroy(FLoopPw);
        FLoopPw = nullptr;
    }
    if (!FSession.isEmpty()) {
        // Ends the cast, and with it the desktop's "screen is shared" sign.
        FBus.disconnect(kService, FSession, "org.freedesktop.portal.Session", "Closed", this,
                        SLOT(OnSessionClosed(QVariantMap)));
        FBus.asyncCall(
            QDBusMessage::createMethodCall(kService, FSession, "org.freedesktop.portal.Session", "Close"));
        FSession.clear();
    }
}

}  // namespace

std::unique_ptr<ICaptureSource> CreatePortalCapture() { return std::make_unique<TPortalCapture>(); }

}  // namespace vcl

#include "portalcapture.moc"
