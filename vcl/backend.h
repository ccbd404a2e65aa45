// The one seam between the portable window layer and a platform.
//
// The core (forms, controls, hit-testing, mouse capture, hints, painting of
// the stacked pictures and labels into one frame) never includes a platform
// header; a backend implements IBackend and INativeWindow below, and hands
// out two services of its own: the screen's capture source (capture.h) and
// the hot keys (hotkey.h). Backends: vcl/headless (tests, in memory), vcl/qt
// (Linux: X11, and Wayland desktops through the ScreenCast portal and
// PipeWire), vcl/win32 (Windows).
//
// Rules every backend keeps:
// - One thread. Every callback into the core (INativeWindowEvents, timer
//   ticks) happens on it, from inside RunLoop or a nested loop, one at a time.
// - The core catches every exception that its handlers raise; callbacks into
//   the core never throw back into the backend.
// - Coordinates are pixels. Window positions are screen coordinates of the
//   client area's top-left corner; mouse positions are client coordinates and
//   may lie outside the client area while the mouse is captured.
// - Texts are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes.h"
#include "graphics.h"

namespace vcl {

struct TPoint {
    int X = 0;
    int Y = 0;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;   // exclusive
    int Bottom = 0;  // exclusive
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Shift state of a mouse event: keys and the buttons held during it.
using TShiftState = unsigned;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32;

enum class TCursor { crDefault, crHandPoint };

enum class TAlignment { taLeftJustify, taCenter };

struct TFontSpec {
    std::string Name;          // "宋体", "MS Sans Serif"; the backend falls back to an installed face
    int Height = 12;           // character height in pixels
    bool Bold = false;
    bool Underline = false;
    std::uint32_t Color = 0;   // 0x00RRGGBB
    int Charset = 0;           // 134 = GB2312, 0 = ANSI/default
    bool operator==(const TFontSpec&) const = default;
};

enum class TWindowKind {
    wkBorderless,  // popup without frame or caption bar (the main window)
    wkDialog       // dialog frame: fixed size, caption bar with only a close button
};

struct TWindowParams {
    TWindowKind Kind = TWindowKind::wkBorderless;
    std::string Caption;
    int ClientWidth = 0;
    int ClientHeight = 0;
    int Left = 0;  // client area's top-left corner on the screen
    int Top = 0;
    bool IsMain = false;  // the application's main window (taskbar button, title)
};

enum class TMsgBoxKind {
    mbPlain,        // text, OK button, caption given (the application's title)
    mbInformation,  // the platform's information caption and icon, OK button
    mbError         // error icon, OK button, caption given (uncaught exceptions)
};

// The cursor as the user sees it, premultiplied 0xAARRGGBB, row 0 at the top.
struct TCursorImage {
    bool Visible = false;  // false: the cursor is hidden, nothing is drawn
    int Width = 0;
    int Height = 0;
    int HotX = 0;  // hot spot, for reference; the grab draws the image's top-left at the position
    int HotY = 0;
    std::vector<std::uint32_t> Argb;
};

struct TLocalTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// What a native window reports to the core. Implemented by the core's form.
class INativeWindowEvents {
public:
    virtual ~INativeWindowEvents() = default;
    virtual void NativeMouseDown(TMouseButton button, TShiftState shift, int x, int y) = 0;
    virtual void NativeMouseUp(TMouseButton button, TShiftState shift, int x, int y) = 0;
    // Every move over the client area, and every move anywhere while the
    // mouse is captured (SetMouseCapture).
    virtual void NativeMouseMove(TShiftState shift, int x, int y) = 0;
    virtual void NativeMouseLeave() = 0;
    // The user or the system asks the window to close (close button, end task).
    virtual void NativeCloseRequest() = 0;
    // The global hot key registered for this window was pressed: the id it was
    // registered with, and lParam as the hot-key message carries it
    // (low word modifiers, high word virtual key).
    virtual void NativeHotKey(int id, std::uint32_t lParam) = 0;
    // The window needs its frame again (exposed, restored); answer with Present.
    virtual void NativePaint() = 0;
    // The session ends under the program (logout, shutdown, the display
    // gone): what must reach the disk is completed now, without the display
    // and without a box, as the process may end as soon as this returns.
    // Returns the name of the file it completed, empty when there was none.
    virtual std::string NativeEndSession() { return {}; }
};

// A top-level window of client size fixed at creation.
class INativeWindow {
public:
    virtual ~INativeWindow() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void Move(int left, int top) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void Minimize() = 0;
    virtual void Restore() = 0;       // from minimised to normal, shown
    virtual void BringToFront() = 0;  // raise and activate
    virtual bool IsMinimized() const = 0;
    // Minimised and really out of sight: nothing of it shows, so its frames
    // need not be composed. Some desktops keep a window called minimised on
    // the screen (tiling compositors that do not minimise): there it shows.
    virtual bool IsOutOfSight() const { return false; }
    // Accept (true) or refuse (false) input; a modal box disables its owner.
    virtual void SetEnabled(bool enabled) = 0;
    // Shows a complete frame of the client area (32 bits, client size).
    virtual void Present(const TBitmap& frame) = 0;
    virtual void SetCursor(TCursor cursor) = 0;
    // From a press until the release, all mouse moves come to this window.
    virtual void SetMouseCapture(bool capture) = 0;
    // Tooltip for the control under the pointer at client point (x, y); the
    // backend chooses the delay. Empty text or HideHint removes it.
    virtual void ShowHint(const std::string& text, int x, int y) = 0;
    virtual void HideHint() = 0;
    // System-wide hot key delivered to this window; false when another
    // program holds it. modifiers: 1 Alt, 2 Ctrl, 4 Shift; vk: Windows key code.
    virtual bool RegisterHotKey(int id, unsigned modifiers, unsigned vk) = 0;
};

class ICaptureSource;

class IBackend {
public:
    virtual ~IBackend() = default;

    // Windows
    virtual std::unique_ptr<INativeWindow> CreateNativeWindow(const TWindowParams& params,
                                                              INativeWindowEvents* events) = 0;

    // Timers: tick is called every intervalMs while the timer exists, also
    // inside nested loops (message boxes, modal forms).
    virtual int StartTimer(int intervalMs, std::function<void()> tick) = 0;
    virtual void StopTimer(int id) = 0;

    // Loops. RunLoop handles events until ExitLoop is called from inside it;
    // loops nest, and ExitLoop ends the innermost one. Ending the outermost
    // one (the program's) also abandons a wait of the capture source's Open
    // (ICaptureSource::Abandon).
    virtual void RunLoop() = 0;
    virtual void ExitLoop() = 0;

    // A modal message box with one OK button. It runs a nested loop in which
    // timers and hot keys go on being handled; it returns when closed.
    virtual void MessageBox(INativeWindow* owner, const std::string& text, const std::string& caption,
                            TMsgBoxKind kind) = 0;

    // Draws text into target at the rectangle box (one line, vertically at the
    // top, horizontally as alignment says), clipped to box and to target.
    // Only the glyphs are drawn: what lies beneath shows through.
    virtual void DrawText(TBitmap& target, const TRect& box, const std::string& text, const TFontSpec& font,
                          TAlignment alignment) = 0;

    // Size of the primary screen that windows are placed on.
    virtual TPoint DesktopSize() = 0;
    // The source that grabs the primary screen, chosen at start-up.
    virtual ICaptureSource& Capture() = 0;

    // Global atom of a name (0xC000 to 0xFFFF for a string atom).
    virtual std::uint16_t GlobalAddAtom(const std::string& name) = 0;
    // The shell's "open" for a URL; may fail in any way, callers ignore it.
    virtual void ShellOpen(INativeWindow* owner, const std::string& url) = 0;
    // Full path of the running executable.
    virtual std::string ExeName() = 0;
    virtual TLocalTime LocalNow() = 0;
    // Opens a file in create mode (TFileStream); a backend may hand out a
    // stream that fails on purpose.
    virtual std::unique_ptr<TStream> CreateFileStream(const std::string& fileName) {
        return std::make_unique<TFileStream>(fileName);
    }
};

// The backend in use; set once at start-up, before the first form. Backend
// throws when none is set; HasBackend says whether one is.
IBackend& Backend();
bool HasBackend();
void SetBackend(IBackend* backend);

// Provided by each real backend library (qt, win32): the platform's backend,
// or a thrown Exception with one line saying why there is none (no display).
std::unique_ptr<IBackend> CreatePlatformBackend(int argc, char** argv);

}  // namespace vcl
