// Windows backend: plain Win32 windows painted from the core's frames, GDI
// text, window timers on a hidden message window; the screen's capture
// source (win32capture.cpp) and the hot keys (win32hotkey.cpp) are services
// of their own.
//
// Where it differs from the other backends:
// - Minimize is the system's: with no taskbar (a bare Wine desktop) the
//   window becomes an icon, which a double click restores in place.
// - Timers tick in every loop that dispatches messages, the system's message
//   box and menu loops included; Alt alone must not enter the menu mode of a
//   window without a menu (SC_KEYMENU is dropped).
// - Text is drawn onto a copy of what lies beneath it, so that smoothed glyph
//   edges blend as they would on the screen.
#include "win32.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>
// windowsx.h's macro would rename the interface's IsMinimized here only.
#undef IsMinimized

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"

namespace vcl {
namespace {

const wchar_t kFormClass[] = L"MsvForm";
const wchar_t kMessageClass[] = L"MsvMessageWindow";
const UINT_PTR kHintTimer = 1;
const UINT kHintDelayMs = 500;

class Win32Backend;

class Win32Window final : public INativeWindow {
public:
    Win32Window(Win32Backend& backend, const TWindowParams& params, INativeWindowEvents* events, HWND owner);
    ~Win32Window() override;

    void SetCaption(const std::string& caption) override { SetWindowTextW(FHwnd, Widen(caption).c_str()); }
    void Move(int left, int top) override;
    void Show() override { ShowWindow(FHwnd, SW_SHOW); }
    void Hide() override;
    void Minimize() override { ShowWindow(FHwnd, SW_MINIMIZE); }
    void Restore() override { ShowWindow(FHwnd, SW_RESTORE); }
    void BringToFront() override {
        BringWindowToTop(FHwnd);
        SetForegroundWindow(FHwnd);
    }
    bool IsMinimized() const override { return ::IsIconic(FHwnd) != FALSE; }
    bool IsOutOfSight() const override { return IsMinimized(); }
    void SetEnabled(bool enabled) override { EnableWindow(FHwnd, enabled ? TRUE : FALSE); }
    void Present(const TBitmap& frame) override;
    void SetCursor(TCursor cursor) override;
    void SetMouseCapture(bool capture) override;
    void ShowHint(const std::string& text, int x, int y) override;
    void HideHint() override;
    bool RegisterHotKey(int id, unsigned modifiers, unsigned vk) override;

    HWND Handle() const { return FHwnd; }
    void Attach(HWND hwnd) { FHwnd = hwnd; }  // messages come before CreateWindowEx returns
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);

private:
    void Blit(HDC dc);
    TShiftState Shift(WPARAM wp) const;
    void ShowPendingHint();

    Win32Backend& FBackend;
    INativeWindowEvents* FEvents;
    HWND FHwnd = nullptr;
    DWORD FStyle = 0;
    DWORD FExStyle = 0;
    int FWidth = 0;
    int FHeight = 0;
    TBitmap FFrame;
    bool FHaveFrame = false;
    bool FInPaint = false;
    bool FTracking = false;
    bool FIconPress = false;  // a press that began on the minimised icon, until released
    TCursor FCursor = TCursor::crDefault;
    HWND FTip = nullptr;
    std::wstring FHintText;
    std::wstring FShownHint;
    POINT FHintAt{};
};

class Win32Backend final : public IBackend {
public:
    Win32Backend();
    ~Win32Backend() override;

    std::unique_ptr<INativeWindow> CreateNativeWindow(const TWindowParams& params,
                                                      INativeWindowEvents* events) override {
        auto w = std::make_unique<Win32Window>(*this, params, events, params.IsMain ? nullptr : FMainWindow);
        if (params.IsMain && !FMainWindow) FMainWindow = w->Handle();
        return w;
    }
    void ForgetWindow(HWND hwnd) {
        if (hwnd == FMainWindow) FMainWindow = nullptr;
    }

    int StartTimer(int intervalMs, std::function<void()> tick) override;
    void StopTimer(int id) override;
    void RunLoop() override;
    void ExitLoop() override;
    void MessageBox(INativeWindow* owner, const std::string& text, const std::string& caption,
                    TMsgBoxKind kind) override;
    void DrawText(TBitmap& target, const TRect& box, const std::string& text, const TFontSpec& font,
                  TAlignment alignment) override;
    TPoint DesktopSize() override { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }
    ICaptureSource& Capture() override { return *FCapture; }
    IHotKeys& HotKeys() { return *FHotKeys; }
    std::uint16_t GlobalAddAtom(const std::string& name) override {
        return GlobalAddAtomW(Widen(name).c_str());
    }
    void ShellOpen(INativeWindow* owner, const std::string& url) override {
        HWND h = owner ? static_cast<Win32Window*>(owner)->Handle() : nullptr;
        ShellExecuteW(h, L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOW);
    }
    std::string ExeName() override;
    TLocalTime LocalNow() override {
        SYSTEMTIME t{};
        GetLocalTime(&t);
        return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    }

    void Tick(UINT_PTR id);

private:
    HFONT Font(const TFontSpec& spec);

    std::unique_ptr<ICaptureSource> FCapture = CreateWin32Capture();
    std::unique_ptr<IHotKeys> FHotKeys = CreateWin32HotKeys();
    HWND FMessageWindow = nullptr;
    HWND FMainWindow = nullptr;
    int FNextTimer = 1;
    std::map<int, std::shared_ptr<std::function<void()>>> FTimers;
    std::vector<bool> FLoopExit;  // one entry per running loop, innermost last
    std::map<std::wstring, HFONT> FFonts;
};

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        static_cast<Win32Window*>(cs->lpCreateParams)->Attach(hwnd);
    }
    auto* w = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (w) return w->Handle(msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK MessageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER) {
        auto* b = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (b) b->Tick(wp);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- window ----------------------------------------------------------------

Win32Window::Win32Window(Win32Backend& backend, const TWindowParams& params, INativeWindowEvents* events,
                         HWND owner)
    : FBackend(backend), FEvents(events), FWidth(params.ClientWidth), FHeight(params.ClientHeight) {
    if (params.Kind == TWindowKind::wkDialog) {
        FStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
        FExStyle = WS_EX_DLGMODALFRAME;
    } else {
        // The system menu and minimise box give the taskbar button its
        // minimise/restore; without a caption they draw nothing.
        FStyle = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
        FExStyle = 0;
    }
    if (params.IsMain) FExStyle |= WS_EX_APPWINDOW;
    RECT r{params.Left, params.Top, params.Left + FWidth, params.Top + FHeight};
    AdjustWindowRectEx(&r, FStyle, FALSE, FExStyle);
    FHwnd = CreateWindowExW(FExStyle, kFormClass, Widen(params.Caption).c_str(), FStyle, r.left, r.top,
                            r.right - r.left, r.bottom - r.top, owner, nullptr, GetModuleHandleW(nullptr), this);
    if (!FHwnd) throw Exception("Cannot create window");

    FTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, FHwnd, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    if (FTip) {
        TOOLINFOW ti{};
        ti.cbSize = sizeof(ti);
        ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
        ti.hwnd = FHwnd;
        ti.uId = 1;
        ti.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(FTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        SendMessageW(FTip, TTM_SETMAXTIPWIDTH, 0, 400);
    }
}

Win32Window::~Win32Window() {
    FBackend.HotKeys().Unregister(this);
    FBackend.ForgetWindow(FHwnd);
    SetWindowLongPtrW(FHwnd, GWLP_USERDATA, 0);
    if (FTip) DestroyWindow(FTip);
    DestroyWindow(FHwnd);
}

bool Win32Window::RegisterHotKey(int id, unsigned modifiers, unsigned vk) {
    INativeWindowEvents* events = FEvents;
    return FBackend.HotKeys().Register(this, id, modifiers, vk, [events](int key, std::uint32_t lParam) {
        events->NativeHotKey(key, lParam);
    });
}

void Win32Window::Move(int left, int top) {
    RECT r{left, top, left + FWidth, top + FHeight};
    AdjustWindowRectEx(&r, FStyle, FALSE, FExStyle);
    SetWindowPos(FHwnd, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::Hide() {
    // Hand activation back to the owner first, or the system gives it to
    // some other program when a modal box goes away.
    HWND owner = GetWindow(FHwnd, GW_OWNER);
    bool active = GetActiveWindow() == FHwnd;
    ShowWindow(FHwnd, SW_HIDE);
    if (active && owner && IsWindowEnabled(owner)) SetActiveWindow(owner);
    HideHint();
}

void Win32Window::Present(const TBitmap& frame) {
    FFrame = frame;
    FHaveFrame = true;
    if (FInPaint || !IsWindowVisible(FHwnd) || ::IsIconic(FHwnd)) return;
    HDC dc = GetDC(FHwnd);
    if (dc) {
        Blit(dc);
        ReleaseDC(FHwnd, dc);
    }
}

void Win32Window::Blit(HDC dc) {
    if (!FHaveFrame || FFrame.Width() <= 0 || FFrame.Height() <= 0) return;
    int bpp = BytesPerPixel(FFrame.PixelFormat());
    if (bpp != 4 && bpp != 3) return;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = FFrame.Width();
    bi.bmiHeader.biHeight = -FFrame.Height();
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = static_cast<WORD>(bpp * 8);
    bi.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, FFrame.Width(), FFrame.Height(), 0, 0, 0, FFrame.Height(), FFrame.ScanLine(0),
                      &bi, DIB_RGB_COLORS);
}

TShiftState Win32Window::Shift(WPARAM wp) const {
    TShiftState s = 0;
    if (wp & MK_SHIFT) s |= ssShift;
    if (wp & MK_CONTROL) s |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
    if (wp & MK_LBUTTON) s |= ssLeft;
    if (wp & MK_RBUTTON) s |= ssRight;
    if (wp & MK_MBUTTON) s |= ssMiddle;
    return s;
}

void Win32Window::SetCursor(TCursor cursor) {
    FCursor = cursor;
    // Change it at once when the pointer is over us; WM_SETCURSOR keeps it.
    POINT p{};
    GetCursorPos(&p);
    if (WindowFromPoint(p) == FHwnd || GetCapture() == FHwnd)
        ::SetCursor(LoadCursorW(nullptr, cursor == TCursor::crHandPoint ? IDC_HAND : IDC_ARROW));
}

void Win32Window::SetMouseCapture(bool capture) {
    if (capture)
        SetCapture(FHwnd);
    else if (GetCapture() == FHwnd)
        ReleaseCapture();
}

void Win32Window::ShowHint(const std::string& text, int x, int y) {
    if (text.empty()) {
        HideHint();
        return;
    }
    std::wstring w = Widen(text);
    if (w == FHintText) return;  // same control: leave the tip as it is
    HideHint();
    FHintText = w;
    POINT p{x, y};
    ClientToScreen(FHwnd, &p);
    FHintAt = p;
    SetTimer(FHwnd, kHintTimer, kHintDelayMs, nullptr);
}

void Win32Window::ShowPendingHint() {
    KillTimer(FHwnd, kHintTimer);
    if (!FTip || FHintText.empty() || !IsWindowVisible(FHwnd) || ::IsIconic(FHwnd)) return;
    FShownHint = FHintText;
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.hwnd = FHwnd;
    ti.uId = 1;
    ti.lpszText = FShownHint.data();
    SendMessageW(FTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    // Below the pointer, where the cursor does not hide it.
    SendMessageW(FTip, TTM_TRACKPOSITION, 0, MAKELPARAM(FHintAt.x, FHintAt.y + 20));
    SendMessageW(FTip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
}

void Win32Window::HideHint() {
    KillTimer(FHwnd, kHintTimer);
    FHintText.clear();
    if (FTip && !FShownHint.empty()) {
        TOOLINFOW ti{};
        ti.cbSize = sizeof(ti);
        ti.hwnd = FHwnd;
        ti.uId = 1;
        SendMessageW(FTip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
    }
    FShownHint.clear();
}

LRESULT Win32Window::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(FHwnd, &ps);
        FInPaint = true;
        FEvents->NativePaint();
        FInPaint = false;
        Blit(dc);
        EndPaint(FHwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_NCHITTEST:
        // A minimised window shown as an icon (no taskbar) is all caption, so
        // the system restores it on a double click instead of sending us clicks.
        if (::IsIconic(FHwnd)) return HTCAPTION;
        break;
    case WM_NCLBUTTONDOWN:
        // A press on the icon: no move loop for the icon, and the moves of
        // this press are not the user's on our client area (they would drag
        // the restored window by the pointer's place on the icon).
        if (::IsIconic(FHwnd)) {
            FIconPress = true;
            return 0;
        }
        break;
    case WM_NCLBUTTONDBLCLK:
        if (::IsIconic(FHwnd)) {
            FIconPress = true;
            ShowWindow(FHwnd, SW_RESTORE);
            return 0;
        }
        break;
    case WM_NCLBUTTONUP:
        FIconPress = false;
        break;
    case WM_MOUSEMOVE:
        if (FIconPress || ::IsIconic(FHwnd)) {
            if (!(wp & MK_LBUTTON)) FIconPress = false;
            return 0;
        }
        if (!FTracking) {
            TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE, FHwnd, 0};
            FTracking = TrackMouseEvent(&t) != FALSE;
        }
        FEvents->NativeMouseMove(Shift(wp), x, y);
        return 0;
    case WM_MOUSELEAVE:
        FTracking = false;
        HideHint();
        FEvents->NativeMouseLeave();
        return 0;
    case WM_LBUTTONDOWN:
        FIconPress = false;
        FEvents->NativeMouseDown(TMouseButton::mbLeft, Shift(wp), x, y);
        return 0;
    case WM_RBUTTONDOWN:
        FEvents->NativeMouseDown(TMouseButton::mbRight, Shift(wp), x, y);
        return 0;
    case WM_MBUTTONDOWN:
        FEvents->NativeMouseDown(TMouseButton::mbMiddle, Shift(wp), x, y);
        return 0;
    case WM_LBUTTONUP:
        if (FIconPress) {
            FIconPress = false;
            return 0;
        }
        FEvents->NativeMouseUp(TMouseButton::mbLeft, Shift(wp), x, y);
        return 0;
    case WM_RBUTTONUP:
        FEvents->NativeMouseUp(TMouseButton::mbRight, Shift(wp), x, y);
        return 0;
    case WM_MBUTTONUP:
        FEvents->NativeMouseUp(TMouseButton::mbMiddle, Shift(wp), x, y);
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT) {
            ::SetCursor(LoadCursorW(nullptr, FCursor == TCursor::crHandPoint ? IDC_HAND : IDC_ARROW));
            return TRUE;
        }
        break;
    case WM_TIMER:
        if (wp == kHintTimer) {
            ShowPendingHint();
            return 0;
        }
        break;
    case WM_CLOSE:
        FEvents->NativeCloseRequest();
        return 0;
    case WM_QUERYENDSESSION:
        // Some ends of a session send only this before the process is ended:
        // a running recording is completed at once. The end is never refused.
        FEvents->NativeEndSession();
        return TRUE;
    case WM_ENDSESSION:
        // The session really ends; the process may go as soon as this returns.
        if (wp) FEvents->NativeEndSession();
        return 0;
    case WM_SYSCOMMAND:
        // Alt pressed and released alone (as around the Alt+F8 hot key, whose
        // F8 the system takes) would enter the menu mode of a window that has
        // no menu: a modal loop of the system's that our loops cannot end.
        if ((wp & 0xFFF0) == SC_KEYMENU) return 0;
        break;
    case WM_SIZE:
        if (wp == SIZE_MINIMIZED) HideHint();
        break;
    }
    return DefWindowProcW(FHwnd, msg, wp, lp);
}

// ---- backend ---------------------------------------------------------------

Win32Backend::Win32Backend() {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    HINSTANCE inst = GetModuleHandleW(nullptr);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = FormProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
    if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.lpszClassName = kFormClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw Exception("Cannot register the window class");

    // Timers live on a hidden message-only window, so that every loop that
    // dispatches messages (ours, MessageBox's) delivers their ticks.
    FMessageWindow = CreateMessageWindow(kMessageClass, MessageProc, this);
}

Win32Backend::~Win32Backend() {
    for (auto& t : FTimers) KillTimer(FMessageWindow, static_cast<UINT_PTR>(t.first));
    for (auto& f : FFonts) DeleteObject(f.second);
    if (FMessageWindow) DestroyWindow(FMessageWindow);
}

int Win32Backend::StartTimer(int intervalMs, std::function<void()> tick) {
    int id = FNextTimer++;
    if (!SetTimer(FMessageWindow, static_cast<UINT_PTR>(id), static_cast<UINT>(std::max(intervalMs, 1)), nullptr))
        throw Exception("Not enough timers available");
    FTimers[id] = std::make_shared<std::function<void()>>(std::move(tick));
    return id;
}

void Win32Backend::StopTimer(int id) {
    if (FTimers.erase(id)) KillTimer(FMessageWindow, static_cast<UINT_PTR>(id));
}

void Win32Backend::Tick(UINT_PTR id) {
    auto it = FTimers.find(static_cast<int>(id));
    if (it == FTimers.end()) return;
    // Holds the handler while it runs: it may stop its own timer.
    auto tick = it->second;
    (*tick)();
}

void Win32Backend::RunLoop() {
    FLoopExit.push_back(false);
    MSG m;
    while (!FLoopExit.back()) {
        BOOL r = GetMessageW(&m, nullptr, 0, 0);
        if (r == 0) {
            // WM_QUIT ends every loop: pass it on to the outer ones.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (r < 0) break;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    FLoopExit.pop_back();
}

void Win32Backend::ExitLoop() {
    if (FLoopExit.size() <= 1) FCapture->Abandon();  // the program's loop ends
    if (FLoopExit.empty()) return;
    FLoopExit.back() = true;
    PostMessageW(FMessageWindow, WM_NULL, 0, 0);  // wakes GetMessage
}

void Win32Backend::MessageBox(INativeWindow* owner, const std::string& text, const std::string& caption,
                              TMsgBoxKind kind) {
    HWND h = owner ? static_cast<Win32Window*>(owner)->Handle() : nullptr;
    UINT flags = MB_OK;
    std::wstring cap = Widen(caption);
    if (kind == TMsgBoxKind::mbInformation) {
        flags |= MB_ICONINFORMATION;
        cap = L"Information";
    } else if (kind == TMsgBoxKind::mbError) {
        flags |= MB_ICONERROR;
    }
    if (!h) flags |= MB_TASKMODAL;
    MessageBoxW(h, Widen(text).c_str(), cap.c_str(), flags);
}

HFONT Win32Backend::Font(const TFontSpec& spec) {
    std::wstring key = Widen(spec.Name) + L'|' + std::to_wstring(spec.Height) + L'|' +
                       std::to_wstring(spec.Bold) + std::to_wstring(spec.Underline) + L'|' +
                       std::to_wstring(spec.Charset);
    auto it = FFonts.find(key);
    if (it != FFonts.end()) return it->second;
    LOGFONTW lf{};
    lf.lfHeight = -spec.Height;  // negative: character height, as the core means it
    lf.lfWeight = spec.Bold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = spec.Underline ? TRUE : FALSE;
    lf.lfCharSet = static_cast<BYTE>(spec.Charset);
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    std::wstring face = Widen(spec.Name);
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    // The font mapper picks an installed face of that character set when the
    // named one is missing.
    HFONT f = CreateFontIndirectW(&lf);
    if (!f) f = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    FFonts[key] = f;
    return f;
}

void Win32Backend::DrawText(TBitmap& target, const TRect& box, const std::string& text, const TFontSpec& font,
                            TAlignment alignment) {
    int left = std::max(box.Left, 0), top = std::max(box.Top, 0);
    int right = std::min(box.Right, target.Width()), bottom = std::min(box.Bottom, target.Height());
    if (text.empty() || right <= left || bottom <= top) return;
    int w = right - left, h = bottom - top;
    // Text is drawn onto a copy of what lies beneath, so that smoothed
    // glyph edges blend with it; the copy then goes back whole.
    TDibSection dib(w, h, 32);
    for (int y = 0; y < h; ++y) {
        auto* d = reinterpret_cast<std::uint32_t*>(dib.Row(y));
        for (int x = 0; x < w; ++x) d[x] = target.Pixel(left + x, top + y);
    }
    HGDIOBJ old = SelectObject(dib.DC(), Font(font));
    SetBkMode(dib.DC(), TRANSPARENT);
    SetTextColor(dib.DC(), RGB((font.Color >> 16) & 0xFF, (font.Color >> 8) & 0xFF, font.Color & 0xFF));
    RECT r{box.Left - left, box.Top - top, box.Right - left, box.Bottom - top};
    std::wstring wtext = Widen(text);
    UINT fmt = DT_SINGLELINE | DT_TOP | DT_NOPREFIX | (alignment == TAlignment::taCenter ? DT_CENTER : DT_LEFT);
    ::DrawTextW(dib.DC(), wtext.c_str(), static_cast<int>(wtext.size()), &r, fmt);
    GdiFlush();
    SelectObject(dib.DC(), old);
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(dib.Row(y));
        for (int x = 0; x < w; ++x) target.SetPixel(left + x, top + y, s[x] & 0xFFFFFF);
    }
}

std::string Win32Backend::ExeName() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return Narrow(buf.data(), static_cast<int>(n));
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

std::unique_ptr<IBackend> CreatePlatformBackend(int, char**) {
    return std::make_unique<Win32Backend>();
}

}  // namespace vcl
