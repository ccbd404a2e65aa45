// The backend in memory, for tests. Windows record what the core did to them
// (frames, position, visibility, cursor, hints, capture); a test drives input
// through the same INativeWindowEvents calls a real backend makes, moves a
// virtual clock that fires the timers, and fills a script queue that the
// loops (the main loop, modal forms, message boxes) run step by step. A loop
// whose script runs out returns, so a test never hangs.
//
// Where it differs from the other backends: time moves only with Advance;
// the screen is ScreenImage with Cursor at CursorAt (THeadlessCapture, which
// can also refuse Open as a desktop that asks the user would); hot keys are
// pressed with PressHotKey, and those in HotKeysTaken belong to "another
// program" (THeadlessHotKeys); files may fail on purpose (FailWritesFrom).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "capture.h"
#include "hotkey.h"

namespace vcl {

class THeadlessBackend;

// The screen in memory: ScreenImage, Cursor and CursorAt of its backend.
class THeadlessCapture : public ICaptureSource {
public:
    explicit THeadlessCapture(THeadlessBackend& backend) : FBackend(backend) {}
    void Open() override;
    void Close() override;
    TPoint ScreenSize() override;
    void Grab(TBitmap& target) override;
    TScreenChanges GrabChanges(TBitmap& target, const TRect& recheck) override;
    TCursorImage CursorImage() override;
    TPoint CursorPos() override;

    // As a desktop that reports damage: while ReportsDamage is set,
    // GrabChanges copies only Damage and recheck from ScreenImage, reports
    // both (it does not compare) and empties Damage. A change of ScreenImage whose rectangle a test
    // leaves out of Damage is a report the desktop dropped.
    bool ReportsDamage = false;
    std::vector<TRect> Damage;
    std::vector<TRect> Rechecks;  // every recheck asked for, in order

    bool IsOpen = false;
    int Opens = 0;   // successful ones
    int Closes = 0;  // of an open source
    // Open fails with this message while it is set (the user refused).
    std::string Refusal;

private:
    THeadlessBackend& FBackend;
};

// Hot keys in memory: a combination another program holds (the backend's
// HotKeysTaken) or another window registered is refused.
class THeadlessHotKeys : public IHotKeys {
public:
    explicit THeadlessHotKeys(THeadlessBackend& backend) : FBackend(backend) {}
    bool Register(const void* owner, int id, unsigned modifiers, unsigned vk, TDeliver deliver) override;
    void Unregister(const void* owner) override;
    // Delivers a press to the one who registered it; false if nobody did.
    bool Press(unsigned modifiers, unsigned vk);

private:
    struct TEntry {
        const void* Owner;
        int Id;
        unsigned Modifiers;
        unsigned Vk;
        TDeliver Deliver;
    };
    THeadlessBackend& FBackend;
    std::vector<TEntry> FKeys;
};

class THeadlessWindow : public INativeWindow {
public:
    THeadlessWindow(THeadlessBackend& backend, const TWindowParams& params, INativeWindowEvents* events);
    ~THeadlessWindow() override;

    void SetCaption(const std::string& caption) override { Caption = caption; }
    void Move(int left, int top) override;
    void Show() override { Visible = true; }
    void Hide() override { Visible = false; }
    void Minimize() override { Minimized = true; }
    void Restore() override;
    void BringToFront() override;
    bool IsMinimized() const override { return Minimized; }
    bool IsOutOfSight() const override { return Minimized && !StaysInSight; }
    void SetEnabled(bool enabled) override { Enabled = enabled; }
    void Present(const TBitmap& frame) override;
    void SetCursor(TCursor cursor) override { Cursor = cursor; }
    void SetMouseCapture(bool capture) override { Captured = capture; }
    void ShowHint(const std::string& text, int x, int y) override;
    void HideHint() override { Hint.clear(); }
    bool RegisterHotKey(int id, unsigned modifiers, unsigned vk) override;

    struct THotKey {
        int Id;
        unsigned Modifiers;
        unsigned Vk;
    };

    const TWindowParams Params;
    INativeWindowEvents* const Events;
    std::string Caption;
    int Left = 0, Top = 0;
    int MoveCount = 0;
    bool Visible = false;
    bool Minimized = false;
    bool StaysInSight = false;  // minimised, yet on the screen (a desktop that does not minimise)
    bool Enabled = true;
    int RestoreCount = 0;
    int FrontCount = 0;
    TBitmap Frame;  // the last frame presented
    int PresentCount = 0;
    TCursor Cursor = TCursor::crDefault;
    std::string Hint;  // the tooltip shown, empty when none
    TPoint HintAt;
    bool Captured = false;
    std::vector<THotKey> HotKeys;

private:
    THeadlessBackend& FBackend;
};

struct THeadlessBox {
    std::string Text;
    std::string Caption;
    TMsgBoxKind Kind;
    INativeWindow* Owner;
};

struct THeadlessText {
    std::string Text;
    TRect Box;
    TFontSpec Font;
    TAlignment Alignment;
    bool operator==(const THeadlessText&) const = default;
};

class THeadlessBackend : public IBackend {
public:
    THeadlessBackend();
    ~THeadlessBackend() override;

    // ---- IBackend
    std::unique_ptr<INativeWindow> CreateNativeWindow(const TWindowParams& params,
                                                      INativeWindowEvents* events) override;
    int StartTimer(int intervalMs, std::function<void()> tick) override;
    void StopTimer(int id) override;
    void RunLoop() override;
    void ExitLoop() override;
    void MessageBox(INativeWindow* owner, const std::string& text, const std::string& caption,
                    TMsgBoxKind kind) override;
    void DrawText(TBitmap& target, const TRect& box, const std::string& text, const TFontSpec& font,
                  TAlignment alignment) override;
    TPoint DesktopSize() override { return {ScreenImage.Width(), ScreenImage.Height()}; }
    THeadlessCapture& Capture() override { return ScreenCapture; }
    std::uint16_t GlobalAddAtom(const std::string& name) override;
    void ShellOpen(INativeWindow* owner, const std::string& url) override;
    std::string ExeName() override { return Exe; }
    TLocalTime LocalNow() override { return Time; }
    std::unique_ptr<TStream> CreateFileStream(const std::string& fileName) override;

    // ---- windows
    const std::vector<THeadlessWindow*>& Windows() const { return FWindows; }
    // The window with this caption, or none.
    THeadlessWindow* FindWindow(const std::string& caption) const;

    // ---- input, in client coordinates of the window. As on a real desktop,
    // a hidden or disabled window takes none: the call returns false.
    bool MoveTo(THeadlessWindow* w, int x, int y);
    bool Press(THeadlessWindow* w, int x, int y, TMouseButton button = TMouseButton::mbLeft);
    bool Release(THeadlessWindow* w, int x, int y, TMouseButton button = TMouseButton::mbLeft);
    // Move there, press and release the left button.
    bool Click(THeadlessWindow* w, int x, int y);
    void Leave(THeadlessWindow* w);
    // The close button or the system's end-task request.
    void RequestClose(THeadlessWindow* w);
    // A key combination pressed anywhere: reaches the window that registered
    // exactly this hot key, if any (lParam = vk << 16 | modifiers).
    bool PressHotKey(unsigned modifiers, unsigned vk);
    // A raw hot-key message to a window.
    void SendHotKey(THeadlessWindow* w, int id, std::uint32_t lParam);
    TShiftState Buttons() const { return FButtons; }

    // ---- clock: fires every timer that falls due within ms, in time order.
    void Advance(int ms);
    long long Clock() const { return FNow; }
    int TimerCount() const { return static_cast<int>(FTimers.size()); }

    // ---- script run by the loops, one step at a time
    void Push(std::function<void()> step);
    std::size_t ScriptLeft() const { return FScript.size(); }
    void ClearScript() { FScript.clear(); }
    // Closes the topmost message box; it must be the innermost loop.
    void AnswerBox();
    int LoopDepth() const { return static_cast<int>(FLoops.size()); }
    int OpenBoxes() const;
    int LoopsEndedByScript = 0;  // loops that returned because the script ran out

    // ---- what the core asked for
    std::vector<THeadlessBox> Boxes;
    // Every distinct text drawn, once: the core repaints after each event, and a
    // long recording must not grow this list tick by tick.
    std::vector<THeadlessText> Texts;
    // Draws the text for DrawText when set; otherwise nothing is drawn.
    std::function<void(TBitmap&, const TRect&, const std::string&, const TFontSpec&, TAlignment)> TextRenderer;
    std::vector<std::string> ShellOpened;
    std::vector<INativeWindow*> ShellOwners;
    std::vector<std::string> CreatedFiles;

    // ---- the services
    THeadlessCapture ScreenCapture{*this};
    THeadlessHotKeys HotKeyService{*this};

    // ---- the world as the core sees it
    TBitmap ScreenImage;  // 32 bits; its size is the screen size
    // A screen of this size with a recognisable pattern.
    void SetScreenSize(int width, int height);
    TCursorImage Cursor;
    TPoint CursorAt;
    std::string Exe = "/tmp/meva-headless/mevascreenvideo";
    TLocalTime Time{2024, 1, 31, 23, 59, 59, 123};
    bool ShellOpenFails = false;
    // Every file stream from now on fails on its k-th write and each one
    // after it ("disk full"); 0: writes succeed.
    int FailWritesFrom = 0;
    std::uint16_t NextAtom = 0xC123;
    // Hot keys another program holds: (modifiers, vk).
    std::vector<std::pair<unsigned, unsigned>> HotKeysTaken;

private:
    friend class THeadlessWindow;

    struct TTimerEntry {
        int Interval;
        long long Due;
        std::function<void()> Tick;
    };
    struct TLoop {
        bool Exit = false;
        bool Box = false;
    };

    bool Accepts(THeadlessWindow* w) const;
    void RunLoopOf(bool box);

    std::vector<THeadlessWindow*> FWindows;
    std::map<int, TTimerEntry> FTimers;
    int FNextTimer = 1;
    long long FNow = 0;
    std::deque<std::function<void()>> FScript;
    std::deque<TLoop> FLoops;
    std::map<std::string, std::uint16_t> FAtoms;
    TShiftState FButtons = 0;
};

}  // namespace vcl
