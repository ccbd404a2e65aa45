// Linux backend: Qt 6 widgets for windows, text, timers, loops and boxes; the
// screen's capture source (x11capture.cpp, or on a Wayland desktop the
// portal's, portalcapture.cpp) and the hot keys (x11hotkey.cpp) are services
// of their own, chosen here at start-up.
//
// Where it differs from the other backends:
// - Qt always runs on X11 (xcb), also in a Wayland session (XWayland): the
//   window's placement and dragging need it.
// - Without a window manager nobody can iconify a window, so Minimize hides
//   it (an iconified window is unmapped too) until Restore shows it again.
// - The ending signals (SIGTERM, SIGINT, SIGHUP) become the main window's
//   close request, so that a running recording is completed.
// - The message box's owner is left out while the owner is hidden or
//   minimised, or the box would be hidden with it.
//
// Qt's headers come first: Xlib's macros (None, Bool, KeyPress, ...) would
// break them.
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFont>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWindow>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "sysutils.h"

#include <X11/Xlib.h>

#include "x11.h"
#ifdef MSV_HAVE_PORTAL
#include "portal.h"
#endif

namespace vcl {
namespace {

// ---------------------------------------------------------------------------
// Text

QString ToQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The faces the program names are Windows faces; fontconfig picks one of the
// installed fallbacks, and Qt falls back per glyph for the Chinese ones.
QFont MakeFont(const TFontSpec& spec) {
    QFont font;
    QStringList families;
    const bool song = spec.Name == "宋体" || spec.Name == "SimSun" || spec.Charset == 134;
    if (song)
        families << ToQ(spec.Name) << "SimSun" << "WenQuanYi Micro Hei" << "Noto Sans CJK SC" << "Noto Sans CJK"
                 << "AR PL UMing CN" << "Droid Sans Fallback";
    else
        // Narrow faces first: the labels are sized for the narrow Windows face and clip their text.
        families << ToQ(spec.Name) << "Liberation Sans" << "Arimo" << "DejaVu Sans Condensed" << "DejaVu Sans"
                 << "WenQuanYi Micro Hei" << "Noto Sans CJK SC";
    font.setFamilies(families);
    font.setPixelSize(std::max(1, spec.Height));
    font.setBold(spec.Bold);
    font.setUnderline(spec.Underline);
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}

// Message texts come with Windows line ends; a lone CR is a line break too.
QString BoxText(const std::string& text) {
    QString s = ToQ(text);
    s.replace("\r\n", "\n");
    s.replace('\r', '\n');
    return s;
}

// ---------------------------------------------------------------------------
// Windows

class QtBackend;

class QtWindow : public QWidget, public INativeWindow {
public:
    QtWindow(QtBackend* backend, const TWindowParams& params, INativeWindowEvents* events);
    ~QtWindow() override;

    // INativeWindow
    void SetCaption(const std::string& caption) override { setWindowTitle(ToQ(caption)); }
    void Move(int left, int top) override {
        FLeft = left;
        FTop = top;
        Place();
    }
    void Show() override;
    void Hide() override {
        FIconic = false;
        hide();
    }
    void Minimize() override;
    void Restore() override;
    void BringToFront() override {
        raise();
        activateWindow();
    }
    bool IsMinimized() const override { return FIconic || isMinimized(); }
    // A window the desktop unmapped (iconified, or withdrawn by us) is not
    // exposed; one that sway leaves on the screen is, minimised or not.
    bool IsOutOfSight() const override {
        return FIconic || (isMinimized() && !(windowHandle() && windowHandle()->isExposed()));
    }
    void SetEnabled(bool enabled) override { setEnabled(enabled); }
    void Present(const TBitmap& frame) override;
    void SetCursor(TCursor cursor) override {
        if (cursor == TCursor::crHandPoint)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
    }
    void SetMouseCapture(bool capture) override {
        // Qt already grabs the pointer for the widget from a press to its
        // release; an explicit grab makes it hold for the whole drag.
        if (capture && !FCaptured) {
            grabMouse();
            FCaptured = true;
        } else if (!capture && FCaptured) {
            releaseMouse();
            FCaptured = false;
        }
    }
    void ShowHint(const std::string& text, int x, int y) override;
    void HideHint() override {
        FHintTimer.stop();
        FHintText.clear();
        QToolTip::hideText();
    }
    bool RegisterHotKey(int id, unsigned modifiers, unsigned vk) override;

    INativeWindowEvents* Events() const { return FEvents; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!FImage.isNull()) p.drawImage(0, 0, FImage);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // A click puts the tip away until the pointer reaches another control.
        FHintTimer.stop();
        QToolTip::hideText();
        QPoint pos = e->position().toPoint();
        FEvents->NativeMouseDown(Button(e->button()), Shift(e), pos.x(), pos.y());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        QPoint pos = e->position().toPoint();
        FEvents->NativeMouseUp(Button(e->button()), Shift(e), pos.x(), pos.y());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // The second press of a double click is a press like the first.
        mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        QPoint pos = e->position().toPoint();
        FEvents->NativeMouseMove(Shift(e), pos.x(), pos.y());
    }
    void leaveEvent(QEvent*) override { FEvents->NativeMouseLeave(); }
    void closeEvent(QCloseEvent* e) override {
        // The core decides: it hides or destroys the window itself.
        e->ignore();
        FEvents->NativeCloseRequest();
    }
    void showEvent(QShowEvent*) override { FEvents->NativePaint(); }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange && !isMinimized() && isVisible()) FEvents->NativePaint();
        QWidget::changeEvent(e);
    }

private:
    static TMouseButton Button(Qt::MouseButton b) {
        if (b == Qt::RightButton) return TMouseButton::mbRight;
        if (b == Qt::MiddleButton) return TMouseButton::mbMiddle;
        return TMouseButton::mbLeft;
    }
    static TShiftState Shift(const QMouseEvent* e) {
        TShiftState s = 0;
        Qt::KeyboardModifiers m = e->modifiers();
        if (m & Qt::ShiftModifier) s |= ssShift;
        if (m & Qt::AltModifier) s |= ssAlt;
        if (m & Qt::ControlModifier) s |= ssCtrl;
        // buttons() holds the buttons down after the event: a press includes its button.
        Qt::MouseButtons b = e->buttons();
        if (b & Qt::LeftButton) s |= ssLeft;
        if (b & Qt::RightButton) s |= ssRight;
        if (b & Qt::MiddleButton) s |= ssMiddle;
        return s;
    }

    // Window positions count from the primary screen's corner, as on Windows.
    void Place();

    QtBackend* FBackend;
    INativeWindowEvents* FEvents;
    int FWidth, FHeight, FLeft, FTop;
    bool FIconic = false;  // minimised where no window manager could do it
    bool FCaptured = false;
    QImage FImage;
    QTimer FHintTimer;
    QString FHintText;
    QPoint FHintPos;
};

// ---------------------------------------------------------------------------
// Ending signals (a task manager's "end", the session going away, Ctrl+C or
// Ctrl+\ in a terminal) are turned into the main window's close request, so
// that a running recording is completed as when the window is closed. The
// handler only writes to a pipe; the loop reads it. A second signal ends the
// program at once (SA_RESETHAND).

const int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
int GSignalPipe[2] = {-1, -1};

void OnEndSignal(int sig) {
    const int saved = errno;
    const unsigned char c = static_cast<unsigned char>(sig);
    if (write(GSignalPipe[1], &c, 1) < 0) {
        // Pipe full: a close request is already on its way.
    }
    errno = saved;
}

// ---------------------------------------------------------------------------
// The display going away (the X server killed, a logout that takes it along,
// XWayland dying with its compositor). Whichever connection notices first
// ends the process: Xlib (ours or Qt's) through its I/O error handler, or
// Qt's xcb connection, which warns and calls exit(1). On each of these paths
// the recording is completed first, with no call that needs the server, and
// the program ends with one line saying so and status 1.

INativeWindowEvents* GMainEvents = nullptr;  // the main window while it exists
QtMessageHandler GQtMessages = nullptr;       // the handler ours replaced

[[noreturn]] void EndWithoutDisplay(const char* what) {
    static bool ending = false;
    if (!ending) {
        ending = true;
        std::string file;
        if (GMainEvents) file = GMainEvents->NativeEndSession();
        if (file.empty())
            std::fprintf(stderr, "%s\n", what);
        else
            std::fprintf(stderr, "%s; the recording %s was completed\n", what, file.c_str());
        std::fflush(stderr);
    }
    // Nothing else may run: every exit handler left would talk to the dead server.
    _exit(1);
}

int OnXIOError(Display*) { EndWithoutDisplay("The display was lost"); }

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && text.startsWith(QLatin1String("The X11 connection broke")))
        EndWithoutDisplay("The display was lost");
    if (GQtMessages) GQtMessages(type, context, text);
}

// Any other exit() while the main window lives (a library giving up) still
// completes the recording.
void AtExit() {
    if (GMainEvents) EndWithoutDisplay("The program was ended");
}

// ---------------------------------------------------------------------------
// The backend

struct TimerRec {
    QTimer* Timer = nullptr;
    std::function<void()> Tick;
    bool Posted = false;
    bool Stopped = false;
};

struct TCloseDisplay {
    void operator()(Display* dpy) const { XCloseDisplay(dpy); }
};
using TDisplay = std::unique_ptr<Display, TCloseDisplay>;

// The screen's source, chosen once: a Wayland session's screen is out of
// XWayland's reach and comes through the portal; the window stays on XWayland.
std::unique_ptr<ICaptureSource> CreateCapture(Display* dpy) {
#ifdef MSV_HAVE_PORTAL
    if (IsWaylandSession()) return CreatePortalCapture();
#endif
    return CreateX11Capture(dpy);
}

class QtBackend : public IBackend {
public:
    // Takes dpy: it is closed also when the construction fails.
    QtBackend(int& argc, char** argv, TDisplay dpy)
        : FApp(argc, argv),
          FDpy(std::move(dpy)),
          FCapture(CreateCapture(FDpy.get())),
          FHotKeys(CreateX11HotKeys()) {
        QApplication::setQuitOnLastWindowClosed(false);
        // Xlib's handler is one for the process: Qt's own display uses it too.
        XSetIOErrorHandler(OnXIOError);
        GQtMessages = qInstallMessageHandler(OnQtMessage);
        static bool atExit = false;
        if (!atExit) atExit = std::atexit(AtExit) == 0;
        // A session manager ends the session: the recording is stopped
        // before anything else, even if the session goes on.
        QObject::connect(&FApp, &QGuiApplication::commitDataRequest, [this](QSessionManager&) { EndSession(); });
        QObject::connect(&FApp, &QCoreApplication::aboutToQuit, [this] { EndSession(); });
        if (GSignalPipe[0] < 0 && pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
            FSignals = new QSocketNotifier(GSignalPipe[0], QSocketNotifier::Read, &FApp);
            QObject::connect(FSignals, &QSocketNotifier::activated, [this] { EndSignal(); });
            struct sigaction sa {};
            sa.sa_handler = OnEndSignal;
            sa.sa_flags = SA_RESETHAND | SA_RESTART;
            sigemptyset(&sa.sa_mask);
            for (int sig : kEndSignals) sigaction(sig, &sa, nullptr);
        }
    }
    ~QtBackend() override {
        GMainEvents = nullptr;
        qInstallMessageHandler(GQtMessages);
        if (FSignals) {
            for (int sig : kEndSignals) signal(sig, SIG_DFL);
            delete FSignals;
            close(GSignalPipe[0]);
            close(GSignalPipe[1]);
            GSignalPipe[0] = GSignalPipe[1] = -1;
        }
        for (auto& t : FTimers) {
            t.second->Stopped = true;
            delete t.second->Timer;
        }
        FHotKeys.reset();
        FCapture.reset();
        FDpy.reset();
    }

    std::unique_ptr<INativeWindow> CreateNativeWindow(const TWindowParams& params,
                                                      INativeWindowEvents* events) override {
        auto w = std::make_unique<QtWindow>(this, params, events);
        if (params.IsMain) {
            FMain = w.get();
            GMainEvents = events;
        }
        return w;
    }

    // A tick is posted, not run inside the timer's own signal: Qt does not
    // fire a timer again while its signal runs, and a tick may open a box
    // whose nested loop must go on ticking.
    int StartTimer(int intervalMs, std::function<void()> tick) override {
        int id = ++FLastTimer;
        auto rec = std::make_shared<TimerRec>();
        rec->Tick = std::move(tick);
        rec->Timer = new QTimer;
        rec->Timer->setInterval(std::max(0, intervalMs));
        rec->Timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(rec->Timer, &QTimer::timeout, [rec] {
            if (rec->Posted || rec->Stopped) return;  // one tick waiting is enough
            rec->Posted = true;
            QMetaObject::invokeMethod(
                qApp,
                [rec] {
                    rec->Posted = false;
                    if (!rec->Stopped) rec->Tick();
                },
                Qt::QueuedConnection);
        });
        FTimers[id] = rec;
        rec->Timer->start();
        return id;
    }
    void StopTimer(int id) override {
        auto it = FTimers.find(id);
        if (it == FTimers.end()) return;
        it->second->Stopped = true;
        it->second->Timer->stop();
        it->second->Timer->deleteLater();
        FTimers.erase(it);
    }

    void RunLoop() override {
        if (FPendingExit) {
            FPendingExit = false;
            return;
        }
        QEventLoop loop;
        FLoops.push_back(&loop);
        loop.exec();
        FLoops.pop_back();
    }
    void ExitLoop() override {
        // The program's loop ends: a capture source still waiting for the
        // desktop gives up, or the loop would end only when the user answers.
        if (FLoops.size() <= 1) FCapture->Abandon();
        if (FLoops.empty())
            FPendingExit = true;  // asked before the loop began: it ends at once
        else
            FLoops.back()->exit(0);
    }

    void MessageBox(INativeWindow* owner, const std::string& text, const std::string& caption,
                    TMsgBoxKind kind) override {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title = ToQ(caption);
        if (kind == TMsgBoxKind::mbInformation) {
            icon = QMessageBox::Information;
            title = "Information";
        } else if (kind == TMsgBoxKind::mbError) {
            icon = QMessageBox::Critical;
        }
        // A hidden or minimised owner would hide the box with it.
        QWidget* parent = nullptr;
        if (auto* w = dynamic_cast<QtWindow*>(owner); w && w->isVisible() && !w->IsMinimized()) parent = w;
        QMessageBox box(icon, title, BoxText(text), QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    }

    void DrawText(TBitmap& target, const TRect& box, const std::string& text, const TFontSpec& font,
                  TAlignment alignment) override {
        QImage::Format format = QImage::Format_RGB32;
        if (target.PixelFormat() == TPixelFormat::pf24bit) format = QImage::Format_BGR888;
        if (target.PixelFormat() == TPixelFormat::pf16bit) format = QImage::Format_RGB16;
        if (target.Width() <= 0 || target.Height() <= 0 || box.Width() <= 0 || box.Height() <= 0) return;
        // Painted in place: the image only borrows the bitmap's rows.
        QImage image(target.ScanLine(0), target.Width(), target.Height(), target.RowBytes(), format);
        QPainter p(&image);
        QRect rect(box.Left, box.Top, box.Width(), box.Height());
        p.setClipRect(rect);
        p.setFont(MakeFont(font));
        p.setPen(QColor::fromRgb(font.Color & 0xFFFFFF));
        int flags = Qt::AlignTop | Qt::TextSingleLine |
                    (alignment == TAlignment::taCenter ? Qt::AlignHCenter : Qt::AlignLeft);
        p.drawText(rect, flags, ToQ(text));
    }

    // The primary screen's corner on the root window.
    TPoint DesktopOrigin() {
        TRect r = X11PrimaryRect(FDpy.get());
        return {r.Left, r.Top};
    }
    TPoint DesktopSize() override {
        TRect r = X11PrimaryRect(FDpy.get());
        return {r.Width(), r.Height()};
    }
    ICaptureSource& Capture() override { return *FCapture; }
    IHotKeys& HotKeys() { return *FHotKeys; }

    std::uint16_t GlobalAddAtom(const std::string& name) override {
        std::string key = name;
        for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto it = FAtoms.find(key);
        if (it != FAtoms.end()) return it->second;
        if (FAtoms.size() >= 0x4000) return 0;  // string atoms end at 0xFFFF
        auto atom = static_cast<std::uint16_t>(0xC000 + FAtoms.size());
        FAtoms.emplace(key, atom);
        return atom;
    }
    void ShellOpen(INativeWindow*, const std::string& url) override {
        QDesktopServices::openUrl(QUrl(ToQ(url)));
    }
    std::string ExeName() override {
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
    }
    TLocalTime LocalNow() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t{};
        localtime_r(&ts.tv_sec, &t);
        return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>(ts.tv_nsec / 1000000)};
    }

    bool HaveWindowManager() {
        Atom check = XInternAtom(FDpy.get(), "_NET_SUPPORTING_WM_CHECK", True);
        bool have = false;
        if (check != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(FDpy.get(), DefaultRootWindow(FDpy.get()), check, 0, 1, False, AnyPropertyType,
                                   &type, &format, &count, &after, &data) == Success) {
                have = count > 0;
                if (data) XFree(data);
            }
        }
        return have;
    }

    void ForgetWindow(QtWindow* w) {
        if (w == FMain && GMainEvents == w->Events()) GMainEvents = nullptr;
    }

private:
    void EndSession() {
        if (FMain) FMain->Events()->NativeEndSession();
    }

    void EndSignal() {
        unsigned char c = 0;
        int sig = 0;
        while (read(GSignalPipe[0], &c, 1) == 1) sig = c;
        if (sig == 0) return;
        if (FMain) {
            FMain->Events()->NativeCloseRequest();
        } else {
            // No window to close: end as the signal would have.
            signal(sig, SIG_DFL);
            raise(sig);
        }
    }

    QApplication FApp;
    TDisplay FDpy;  // ours: capture and the window manager's presence
    std::unique_ptr<ICaptureSource> FCapture;
    std::unique_ptr<IHotKeys> FHotKeys;
    QSocketNotifier* FSignals = nullptr;
    QPointer<QtWindow> FMain;
    std::map<int, std::shared_ptr<TimerRec>> FTimers;
    int FLastTimer = 0;
    std::vector<QEventLoop*> FLoops;
    bool FPendingExit = false;
    std::map<std::string, std::uint16_t> FAtoms;
};

// ---------------------------------------------------------------------------

QtWindow::QtWindow(QtBackend* backend, const TWindowParams& params, INativeWindowEvents* events)
    : QWidget(nullptr),
      FBackend(backend),
      FEvents(events),
      FWidth(params.ClientWidth),
      FHeight(params.ClientHeight),
      FLeft(params.Left),
      FTop(params.Top) {
    if (params.Kind == TWindowKind::wkBorderless) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    } else {
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    }
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setWindowTitle(ToQ(params.Caption));
    setFixedSize(FWidth, FHeight);
    Place();
    FHintTimer.setSingleShot(true);
    FHintTimer.setInterval(500);
    QObject::connect(&FHintTimer, &QTimer::timeout, [this] {
        // The window may have gone (minimised by the click) while the tip waited.
        if (isVisible() && !IsMinimized()) QToolTip::showText(mapToGlobal(FHintPos), FHintText, this);
    });
}

QtWindow::~QtWindow() {
    FBackend->ForgetWindow(this);
    if (FCaptured) releaseMouse();
    FBackend->HotKeys().Unregister(this);
}

void QtWindow::Place() {
    const TPoint origin = FBackend->DesktopOrigin();
    setGeometry(FLeft + origin.X, FTop + origin.Y, FWidth, FHeight);
}

void QtWindow::Show() {
    FIconic = false;
    Place();
    show();
}

void QtWindow::Minimize() {
    if (FBackend->HaveWindowManager()) {
        showMinimized();
    } else {
        // Nobody to iconify the window: withdraw it, as an iconified window is
        // unmapped too, until Restore brings it back.
        FIconic = true;
        hide();
    }
}

void QtWindow::Restore() {
    const bool wasIconic = FIconic;
    FIconic = false;
    if (wasIconic) {
        Place();
        show();
    } else {
        showNormal();
    }
    FEvents->NativePaint();
}

void QtWindow::Present(const TBitmap& frame) {
    const int w = std::min(frame.Width(), FWidth), h = std::min(frame.Height(), FHeight);
    if (FImage.width() != FWidth || FImage.height() != FHeight) FImage = QImage(FWidth, FHeight, QImage::Format_RGB32);
    if (frame.PixelFormat() == TPixelFormat::pf32bit) {
        // Rows of blue, green, red, pad: Qt's RGB32 on a little-endian machine.
        for (int row = 0; row < h; ++row) std::memcpy(FImage.scanLine(row), frame.ScanLine(row), static_cast<size_t>(w) * 4);
    } else {
        for (int row = 0; row < h; ++row) {
            auto* line = reinterpret_cast<QRgb*>(FImage.scanLine(row));
            for (int col = 0; col < w; ++col) line[col] = 0xFF000000u | frame.Pixel(col, row);
        }
    }
    update();
}

void QtWindow::ShowHint(const std::string& text, int x, int y) {
    if (text.empty()) {
        HideHint();
        return;
    }
    QString t = ToQ(text);
    // Qt puts the tip below and right of this point itself.
    FHintPos = QPoint(x, y);
    if (t == FHintText && (FHintTimer.isActive() || QToolTip::isVisible())) return;
    FHintText = t;
    QToolTip::hideText();
    FHintTimer.start();
}

bool QtWindow::RegisterHotKey(int id, unsigned modifiers, unsigned vk) {
    QPointer<QtWindow> self(this);
    return FBackend->HotKeys().Register(this, id, modifiers, vk, [self](int key, std::uint32_t lParam) {
        if (self) self->Events()->NativeHotKey(key, lParam);
    });
}

}  // namespace

std::unique_ptr<IBackend> CreatePlatformBackend(int argc, char** argv) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        throw Exception("No X11 display: DISPLAY is not set (start the program in an X11 or XWayland session)");
    TDisplay dpy(XOpenDisplay(nullptr));
    if (!dpy) throw Exception(std::string("No X11 display: cannot open display \"") + name + "\"");
    // Capture, window placement and the hot key are X11's: Qt must use the
    // same server, also where the session asks Qt for Wayland.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // QApplication keeps a reference to argc for its whole life.
    static int args = 0;
    args = argc;
    return std::make_unique<QtBackend>(args, argv, std::move(dpy));
}

}  // namespace vcl
