// The portable window layer: application, forms and the few controls the
// recorder uses. Everything here is platform-free; a backend (vcl/backend.h)
// supplies native windows, timers, loops, text drawing and the screen.
//
// Properties are plain public fields where setting one needs no immediate
// action: the form composes its frame after every dispatched event and
// presents it only when it differs from the last one, so a handler may set
// any number of fields and the window is repainted once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "graphics.h"

namespace vcl {

using TColor = std::uint32_t;  // 0x00RRGGBB
constexpr TColor clBlack = 0x000000, clWhite = 0xFFFFFF, clLime = 0x00FF00;
constexpr TColor clBtnFace = 0xF0F0F0;       // the system's button-face colour
constexpr TColor clActiveBorder = 0xB4B4B4;  // the system's active-border colour

using TFont = TFontSpec;

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

// Owns the components created with it as owner and destroys them, latest
// first, when it is destroyed.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }

protected:
    // Destroys the owned components now; derived classes call it first in
    // their destructor, while their own parts still exist.
    void DestroyComponents();

private:
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
};

class TContainer;
class TForm;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    // Places the control last (topmost) among the parent's children.
    void SetParent(TContainer* AParent);
    TContainer* Parent() const { return FParent; }
    TForm* ParentForm() const;

    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    void Show() { Visible = true; }
    void Hide() { Visible = false; }
    // Rectangle in client coordinates of the form.
    TRect ClientRect() const;
    // Visible, and every parent panel visible too.
    bool Showing() const;

    int Left = 0, Top = 0, Width = 0, Height = 0;  // relative to the parent
    bool Visible = true;
    std::string Hint;
    TCursor Cursor = TCursor::crDefault;

    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;

    // Draws the control into frame; origin is the control's top-left corner
    // in frame coordinates and clip the part of the frame it may touch.
    virtual void Paint(TBitmap& frame, TPoint origin, const TRect& clip) = 0;
    virtual TContainer* AsContainer() { return nullptr; }

protected:
    friend class TContainer;
    TContainer* FParent = nullptr;
};

// Holds child controls, which lie relative to it and stack in the order they
// were parented (the last one on top). The form and the panel are containers.
class TContainer {
public:
    virtual ~TContainer();

    const std::vector<TControl*>& Controls() const { return FControls; }
    // Topmost visible descendant at (x, y), relative to this container; none
    // when no visible control lies there.
    TControl* ControlAt(int x, int y) const;

    virtual TForm* ContainerForm() = 0;
    virtual TPoint ContainerOrigin() const = 0;  // in the form's client coordinates
    virtual bool ContainerShowing() const = 0;
    virtual const TFont& ContainerFont() const = 0;

protected:
    void PaintChildren(TBitmap& frame, TPoint origin, const TRect& clip);

private:
    friend class TControl;
    std::vector<TControl*> FControls;
};

// A picture drawn opaque at its natural size from the control's top-left
// corner, clipped to the control.
class TImage : public TControl {
public:
    using TControl::TControl;
    void Paint(TBitmap& frame, TPoint origin, const TRect& clip) override;

    TBitmap Picture;
};

// One line of text. Not auto-sized: the text is clipped to the label's box.
class TLabel : public TControl {
public:
    using TControl::TControl;
    void Paint(TBitmap& frame, TPoint origin, const TRect& clip) override;
    // The label's own font once ParentFont is false, otherwise the parent's.
    const TFont& EffectiveFont() const;

    std::string Caption;
    bool Transparent = false;
    TColor Color = clBtnFace;  // background when not transparent
    TAlignment Alignment = TAlignment::taLeftJustify;
    bool ParentFont = true;
    TFont Font;  // used when ParentFont is false

private:
    // The text's last drawing: what it was drawn with and over, and what it
    // left, so that the same label over the same pixels is a copy.
    struct TDrawn {
        std::string Caption;
        TFontSpec Font;
        TAlignment Alignment = TAlignment::taLeftJustify;
        TRect Box, Clip;
        TBitmap Before, After;  // the clip's pixels
    };
    TDrawn FDrawn;
};

class TPanel : public TControl, public TContainer {
public:
    using TControl::TControl;
    void Paint(TBitmap& frame, TPoint origin, const TRect& clip) override;
    TContainer* AsContainer() override { return this; }

    TForm* ContainerForm() override { return ParentForm(); }
    TPoint ContainerOrigin() const override;
    bool ContainerShowing() const override { return Showing(); }
    const TFont& ContainerFont() const override;

    TColor Color = clBtnFace;
    TFont Font;
    bool ParentFont = true;
};

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner) : TComponent(AOwner) {}
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);
    int Interval() const { return FInterval; }
    void SetInterval(int ms);

    TNotifyEvent OnTimer;

private:
    void Restart();

    bool FEnabled = false;  // starts disabled, so it never ticks before it is set up
    int FInterval = 1000;
    int FTimerId = 0;  // backend timer, 0 when none runs
};

enum class TFormBorderStyle { bsNone, bsDialog };
enum class TPosition { poDesigned, poDesktopCenter };
enum class TCloseAction { caNone, caHide };

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class TForm : public TComponent, public TContainer, private INativeWindowEvents {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    // The native window, created on first use with the form's current
    // border style, caption and client size.
    INativeWindow* Handle();
    bool HandleAllocated() const { return FWindow != nullptr; }

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    // Screen position of the client area's top-left corner; moves the window.
    void SetLeft(int left);
    void SetTop(int top);

    bool Visible() const { return FVisible; }
    void SetVisible(bool visible);
    void Show();
    void Hide();
    void BringToFront();
    // Shows the form and runs a nested loop until it is closed; the other
    // forms accept no input meanwhile.
    void ShowModal();
    bool Modal() const { return FModal; }
    // Main form: ends the program. Any other form: hides it (ends ShowModal).
    void Close();

    // Composes the frame and presents it if it changed (or always, if force).
    void Repaint(bool force = false);
    const TBitmap& Frame() const { return FFrame; }

    TFormBorderStyle BorderStyle = TFormBorderStyle::bsNone;
    TPosition Position = TPosition::poDesigned;
    int ClientWidth = 0;
    int ClientHeight = 0;
    TColor Color = clBtnFace;
    TFont Font;

    TNotifyEvent OnCreate;  // run by TApplication::CreateForm
    TCloseEvent OnClose;    // run by Close before the form goes

    // Fills the client area with Color and draws the controls on it.
    void Paint(TBitmap& frame, TPoint origin, const TRect& clip);
    TForm* ContainerForm() override { return this; }
    TPoint ContainerOrigin() const override { return {}; }
    bool ContainerShowing() const override { return true; }
    const TFont& ContainerFont() const override { return Font; }

    // Hot-key messages for this form's window (id, lParam).
    std::function<void(int id, std::uint32_t lParam)> OnHotKey;
    // The session ends (NativeEndSession): the handler must not need the
    // display; it returns the name of the file it completed, if any.
    std::function<std::string(TObject* Sender)> OnEndSession;

private:
    friend class TApplication;

    // INativeWindowEvents: every entry runs through TApplication::Dispatch.
    void NativeMouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void NativeMouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void NativeMouseMove(TShiftState shift, int x, int y) override;
    void NativeMouseLeave() override;
    void NativeCloseRequest() override;
    void NativeHotKey(int id, std::uint32_t lParam) override;
    void NativePaint() override;
    std::string NativeEndSession() override;

    void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    void MouseMove(TShiftState shift, int x, int y);
    void UpdatePointer(int x, int y);
    // A box or another form's modal display holds the input: the window is
    // disabled, and whatever reaches it meanwhile is no input of the user's.
    bool InputBlocked() const;
    void Forget(TControl* control);  // a control under the form goes away
    void CenterIfNeeded();
    void ResetPointer();
    void ReleaseCapture();

    friend class TControl;
    std::unique_ptr<INativeWindow> FWindow;
    std::string FCaption;
    int FLeft = 0, FTop = 0;
    bool FVisible = false;
    bool FPlaced = false;  // position fixed (centred or set) before showing
    bool FModal = false;
    bool FModalDone = false;
    TBitmap FFrame;
    TBitmap FScratch;
    bool FPresented = false;
    std::vector<TForm*> FDisabled;  // forms this modal display disabled
    int FDisabledBy = 0;            // modal displays that disabled this form
    TControl* FCapture = nullptr;  // control that took the left press
    TControl* FHover = nullptr;    // control under the pointer for hint and cursor
    bool FCursorKnown = false;
    TCursor FCursor = TCursor::crDefault;
    std::string FHintShown;
};

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    void Initialize() {}
    // Creates a form owned by the application and sets reference to it; the
    // first form becomes the main form. Then the form's OnCreate runs.
    template <class T>
    void CreateForm(T*& reference) {
        T* form = new T(this);
        reference = form;
        FormCreated(form);
    }
    // Shows the main form and handles events until the main form closes.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }

    TForm* MainForm() const { return FMainForm; }
    const std::vector<TForm*>& Forms() const { return FForms; }
    // The form a message box belongs to: the innermost modal one, else the main form.
    TForm* ActiveForm() const;
    std::string ExeName() const;
    void Minimize();
    void Restore();

    // Shows the exception's message in an error box captioned with Title.
    void HandleException(const std::exception& e);
    // A message box of the backend for owner (or none), modal: while it is
    // up no form takes mouse input, and a click under way on any form ends
    // with it.
    void MessageBox(TForm* owner, const std::string& text, const std::string& caption, TMsgBoxKind kind);
    bool BoxOpen() const { return FBoxesOpen > 0; }
    // Runs one entry from the backend: exceptions go to HandleException, and
    // every changed form is repainted afterwards.
    void Dispatch(const std::function<void()>& handler);
    // Repaints every form whose picture changed.
    void RepaintForms();

    std::string Title;

private:
    friend class TForm;
    void FormCreated(TForm* form);
    void RemoveForm(TForm* form);

    TForm* FMainForm = nullptr;
    std::vector<TForm*> FForms;
    std::vector<TForm*> FModalStack;
    bool FTerminated = false;
    bool FRunning = false;
    int FBoxesOpen = 0;
};

// The application object; exists between TApplication's construction and destruction.
extern TApplication* Application;

}  // namespace vcl
