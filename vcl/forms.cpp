#include "forms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "draw.h"

namespace vcl {

TApplication* Application = nullptr;

namespace {

// Every entry from the backend goes through the application, when there is one.
void Enter(const std::function<void()>& handler) {
    // Without an application nothing catches the handler's exceptions here and no repaint follows
    // it.
    if (Application)
        Application->Dispatch(handler);
    else
        handler();
}

template <class T>
void Erase(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Right and bottom edges lie outside, so of two controls side by side just one is hit: 0 to 10
// holds 9 but not 10.
bool Contains(const TRect& r, int x, int y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

}  // namespace

// ---- TComponent

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    // The owner will delete this component, so one that has an owner must come from new unless it
    // is destroyed first.
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (FOwner) Erase(FOwner->FComponents, static_cast<TComponent*>(this));
}

void TComponent::DestroyComponents() {
    // Each component leaves the list and loses its owner before delete, so its destructor does not
    // change the list being emptied here.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        FComponents.pop_back();
        c->FOwner = nullptr;
        delete c;
    }
}

// ---- TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() { SetParent(nullptr); }

void TControl::SetParent(TContainer* AParent) {
    if (FParent == AParent) return;
    if (FParent) {
        // Must run while FParent is still set, since ParentForm finds the form through it; the
        // form would otherwise keep a pointer to a control that has left.
        if (TForm* form = ParentForm()) form->Forget(this);
        Erase(FParent->FControls, this);
    }
    FParent = AParent;
    if (FParent) FParent->FControls.push_back(this);
}

TForm* TControl::ParentForm() const { return FParent ? FParent->ContainerForm() : nullptr; }

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    Left = ALeft;
    Top = ATop;
    Width = AWidth;
    Height = AHeight;
}

TRect TControl::ClientRect() const {
    // A panel's origin comes from its own ClientRect, so the offsets add up to the form: a label
    // at 5 in a panel at 10 starts at 15.
    TPoint o = FParent ? FParent->ContainerOrigin() : TPoint{};
    return {o.X + Left, o.Y + Top, o.X + Left + Width, o.Y + Top + Height};
}

bool TControl::Showing() const { return Visible && (!FParent || FParent->ContainerShowing()); }

// ---- TContainer

TContainer::~TContainer() {
    // Children are detached, not deleted, as ownership lies with TComponent; their destructors
    // then do not reach into this container.
    for (TControl* c : FControls) c->FParent = nullptr;
}

TControl* TContainer::ControlAt(int x, int y) const {
    // Backwards, as the last child is on top. A panel is searched in its own coordinates and
    // answers itself when none of its children is hit.
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
        TControl* c = *it;
        if (!c->Visible || !Contains({c->Left, c->Top, c->Left + c->Width, c->Top + c->Height}, x, y)) continue;
        if (TContainer* inner = c->AsContainer())
            if (TControl* hit = inner->ControlAt(x - c->Left, y - c->Top)) return hit;
        return c;
    }
    return nullptr;
}

void TContainer::PaintChildren(TBitmap& frame, TPoint origin, const TRect& clip) {
    for (TControl* c : FControls) {
        if (!c->Visible) continue;
        TPoint o{origin.X + c->Left, origin.Y + c->Top};
        TRect r = IntersectRect(clip, {o.X, o.Y, o.X + c->Width, o.Y + c->Height});
        if (!IsEmpty(r)) c->Paint(frame, o, r);
    }
}

// ---- controls

void TImage::Paint(TBitmap& frame, TPoint origin, const TRect& clip) {
    TRect dest = IntersectRect(clip, {origin.X, origin.Y, origin.X + Picture.Width(), origin.Y + Picture.Height()});
    if (IsEmpty(dest)) return;
    CopyRect(frame, dest, Picture, dest.Left - origin.X, dest.Top - origin.Y);
}

const TFont& TLabel::EffectiveFont() const { return ParentFont && FParent ? FParent->ContainerFont() : Font; }

namespace {

// Whether the pixels of frame in r equal those of kept (r's size, same format).
bool SamePixels(const TBitmap& frame, const TRect& r, const TBitmap& kept) {
    if (kept.Width() != r.Width() || kept.Height() != r.Height() || kept.PixelFormat() != frame.PixelFormat())
        return false;
    const int pixel = BytesPerPixel(frame.PixelFormat());
    const std::size_t bytes = static_cast<std::size_t>(r.Width()) * pixel;
    for (int y = 0; y < r.Height(); ++y)
        if (std::memcmp(frame.ScanLine(r.Top + y) + static_cast<std::ptrdiff_t>(r.Left) * pixel, kept.ScanLine(y),
                        bytes) != 0)
            return false;
    return true;
}

TBitmap CopyOf(const TBitmap& frame, const TRect& r) {
    TBitmap b(r.Width(), r.Height(), frame.PixelFormat());
    CopyRect(b, BitmapRect(b), frame, r.Left, r.Top);
    return b;
}

}  // namespace

void TLabel::Paint(TBitmap& frame, TPoint origin, const TRect& clip) {
    if (!Transparent) FillRect(frame, clip, Color);
    if (Caption.empty()) return;
    TRect box{origin.X, origin.Y, origin.X + Width, origin.Y + Height};
    const TRect shown = IntersectRect(clip, BitmapRect(frame));
    if (IsEmpty(shown)) return;
    // A form is composed after every event, and its labels come out the same
    // nearly every time; laying out and drawing the glyphs again costs more
    // than the rest of the form. The same text over the same pixels is what
    // it gave last time.
    const TFontSpec& font = EffectiveFont();
    if (FDrawn.Caption == Caption && FDrawn.Font == font && FDrawn.Alignment == Alignment && FDrawn.Box == box &&
        FDrawn.Clip == shown && SamePixels(frame, shown, FDrawn.Before)) {
        CopyRect(frame, shown, FDrawn.After, 0, 0);
        return;
    }
    TBitmap before = CopyOf(frame, shown);
    TRect inFrame = IntersectRect(box, BitmapRect(frame));
    if (clip.Left == inFrame.Left && clip.Top == inFrame.Top && clip.Right == inFrame.Right &&
        clip.Bottom == inFrame.Bottom) {
        Backend().DrawText(frame, box, Caption, font, Alignment);
    } else {
        // Partly covered by its parent's edge: draw on a copy of the box and keep only the clip.
        TBitmap part(Width, Height);
        CopyRect(part, BitmapRect(part), frame, box.Left, box.Top);
        Backend().DrawText(part, BitmapRect(part), Caption, font, Alignment);
        CopyRect(frame, clip, part, clip.Left - box.Left, clip.Top - box.Top);
    }
    FDrawn = {Caption, font, Alignment, box, shown, std::move(before), CopyOf(frame, shown)};
}

TPoint TPanel::ContainerOrigin() const {
    TRect r = ClientRect();
    return {r.Left, r.Top};
}

const TFont& TPanel::ContainerFont() const { return ParentFont && FParent ? FParent->ContainerFont() : Font; }

void TPanel::Paint(TBitmap& frame, TPoint origin, const TRect& clip) {
    FillRect(frame, clip, Color);
    PaintChildren(frame, origin, clip);
}

// ---- TTimer

// A timer whose backend is gone (unset before the forms went) has nothing left to stop.
TTimer::~TTimer() {
    if (FTimerId && HasBackend()) Backend().StopTimer(FTimerId);
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == FEnabled) return;
    FEnabled = enabled;
    Restart();
}

void TTimer::SetInterval(int ms) {
    if (ms == FInterval) return;
    FInterval = ms;
    Restart();
}

void TTimer::Restart() {
    if (FTimerId) {
        if (HasBackend()) Backend().StopTimer(FTimerId);
        FTimerId = 0;
    }
    if (FEnabled && FInterval > 0)
        FTimerId = Backend().StartTimer(FInterval, [this] {
            Enter([this] {
                if (OnTimer) OnTimer(this);
            });
        });
}

// ---- TForm

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) {
    Font.Name = "MS Sans Serif";
    Font.Height = 11;
    if (Application) Application->FForms.push_back(this);
}

TForm::~TForm() {
    // Controls go first, while the window still exists: on leaving they may release the capture or
    // hide a hint through it.
    DestroyComponents();
    if (Application) Application->RemoveForm(this);
    FWindow.reset();
}

INativeWindow* TForm::Handle() {
    if (!FWindow) {
        CenterIfNeeded();
        TWindowParams p;
        p.Kind = BorderStyle == TFormBorderStyle::bsDialog ? TWindowKind::wkDialog : TWindowKind::wkBorderless;
        p.Caption = FCaption;
        p.ClientWidth = ClientWidth;
        p.ClientHeight = ClientHeight;
        p.Left = FLeft;
        p.Top = FTop;
        // The main form is set after the constructor returns, so a form that asks for its handle
        // in its constructor gets false here.
        p.IsMain = Application && Application->MainForm() == this;
        FWindow = Backend().CreateNativeWindow(p, this);
        FPresented = false;
    }
    return FWindow.get();
}

void TForm::SetCaption(const std::string& caption) {
    FCaption = caption;
    if (FWindow) FWindow->SetCaption(caption);
}

void TForm::SetLeft(int left) {
    FLeft = left;
    FPlaced = true;
    if (FWindow) FWindow->Move(FLeft, FTop);
}

void TForm::SetTop(int top) {
    FTop = top;
    FPlaced = true;
    if (FWindow) FWindow->Move(FLeft, FTop);
}

void TForm::CenterIfNeeded() {
    if (FPlaced || Position != TPosition::poDesktopCenter) return;
    TPoint screen = Backend().DesktopSize();
    // On a desktop 1920 wide a form of 400 starts at 760.
    FLeft = (screen.X - ClientWidth) / 2;
    FTop = (screen.Y - ClientHeight) / 2;
    FPlaced = true;
    if (FWindow) FWindow->Move(FLeft, FTop);
}

void TForm::SetVisible(bool visible) {
    if (visible)
        Show();
    else
        Hide();
}

void TForm::Show() {
    CenterIfNeeded();
    INativeWindow* w = Handle();
    // Set before Repaint, which presents nothing for a hidden form.
    FVisible = true;
    w->Show();
    Repaint(true);
}

void TForm::Hide() {
    FVisible = false;
    if (!FWindow) return;
    ReleaseCapture();
    ResetPointer();
    FWindow->Hide();
}

void TForm::BringToFront() { Handle()->BringToFront(); }

void TForm::ShowModal() {
    if (FModal) return;
    if (Application) {
        // The calling handler returns only after the nested loop, so its changes are painted now.
        Application->RepaintForms();
        for (TForm* f : Application->Forms())
            if (f != this && f->FWindow) {
                f->ReleaseCapture();
                f->ResetPointer();
                f->FWindow->SetEnabled(false);
                ++f->FDisabledBy;
                FDisabled.push_back(f);
            }
        Application->FModalStack.push_back(this);
    }
    FModal = true;
    FModalDone = false;
    Show();
    // Blocks until Close or Terminate ends the loop; after Terminate the form may still be
    // visible, hence the test below.
    Backend().RunLoop();
    FModal = false;
    if (Application) Erase(Application->FModalStack, this);
    if (FVisible) Hide();
    for (TForm* f : FDisabled) {
        --f->FDisabledBy;
        if (f->FWindow) f->FWindow->SetEnabled(true);
    }
    FDisabled.clear();
    // The program was asked to end while this loop ran: end the loop outside too.
    if (Application && Application->Terminated() && Application->FRunning) Backend().ExitLoop();
}

void TForm::Close() {
    TCloseAction action = TCloseAction::caHide;
    if (OnClose) OnClose(this, action);
    if (action == TCloseAction::caNone) return;
    if (Application && Application->MainForm() == this) {
        Hide();
        Application->Terminate();
        return;
    }
    Hide();
    // FModalDone lets one modal display call ExitLoop from here just once; a second Close before
    // the loop has returned could end the loop outside.
    if (FModal && !FModalDone) {
        FModalDone = true;
        Backend().ExitLoop();
    }
}

void TForm::Paint(TBitmap& frame, TPoint origin, const TRect& clip) {
    FillRect(frame, clip, Color);
    PaintChildren(frame, origin, clip);
}

void TForm::Repaint(bool force) {
    // Out of sight nothing is composed (a recording's every tick would draw
    // the labels again behind a minimised window); it presents in full when
    // it shows again.
    if (!FWindow || !FVisible || FWindow->IsOutOfSight()) {
        FPresented = false;  // present in full when shown again
        return;
    }
    if (FScratch.Width() != ClientWidth || FScratch.Height() != ClientHeight ||
        FScratch.PixelFormat() != TPixelFormat::pf32bit)
        FScratch = TBitmap(ClientWidth, ClientHeight, TPixelFormat::pf32bit);
    Paint(FScratch, {0, 0}, BitmapRect(FScratch));
    // A form of no size has no scan line to compare.
    const std::size_t bytes = static_cast<std::size_t>(FScratch.RowBytes()) * FScratch.Height();
    bool same = FPresented && FFrame.Width() == FScratch.Width() && FFrame.Height() == FScratch.Height() &&
                (bytes == 0 || std::memcmp(FFrame.ScanLine(0), FScratch.ScanLine(0), bytes) == 0);
    if (same && !force) return;
    std::swap(FFrame, FScratch);
    FPresented = true;
    FWindow->Present(FFrame);
}

void TForm::ReleaseCapture() {
    if (!FCapture) return;
    FCapture = nullptr;
    if (FWindow) FWindow->SetMouseCapture(false);
}

void TForm::ResetPointer() {
    FHover = nullptr;
    if (!FHintShown.empty() && FWindow) FWindow->HideHint();
    FHintShown.clear();
}

void TForm::Forget(TControl* control) {
    if (FCapture == control) ReleaseCapture();
    if (FHover == control) ResetPointer();
}

void TForm::UpdatePointer(int x, int y) {
    if (!FWindow) return;
    TControl* c = Contains({0, 0, ClientWidth, ClientHeight}, x, y) ? ControlAt(x, y) : nullptr;
    TCursor cursor = c ? c->Cursor : TCursor::crDefault;
    // Checked before the hover test, because a control may change its Cursor while the pointer
    // stays on it.
    if (!FCursorKnown || cursor != FCursor) {
        FCursor = cursor;
        FCursorKnown = true;
        FWindow->SetCursor(cursor);
    }
    if (c == FHover) return;
    FHover = c;
    if (c && !c->Hint.empty()) {
        FHintShown = c->Hint;
        FWindow->ShowHint(c->Hint, x, y);
    } else if (!FHintShown.empty()) {
        FHintShown.clear();
        FWindow->HideHint();
    }
}

// A count, since modal displays nest: a form stays blocked until the last one that disabled it has
// ended.
bool TForm::InputBlocked() const { return FDisabledBy > 0 || (Application && Application->BoxOpen()); }

void TForm::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (InputBlocked()) return;
    // While the left button is held, the control that took the press gets later events even when
    // the pointer has left it.
    TControl* target = FCapture ? FCapture : ControlAt(x, y);
    if (button == TMouseButton::mbLeft && target && !FCapture) {
        FCapture = target;
        Handle()->SetMouseCapture(true);
    }
    if (target && target->OnMouseDown) {
        TRect r = target->ClientRect();
        target->OnMouseDown(target, button, shift, x - r.Left, y - r.Top);
    }
    UpdatePointer(x, y);
}

void TForm::MouseMove(TShiftState shift, int x, int y) {
    if (InputBlocked()) return;
    TControl* target = FCapture ? FCapture : ControlAt(x, y);
    if (target && target->OnMouseMove) {
        // Positions are relative to the control: with its left edge at 100, x 120 arrives as 20,
        // and x 90 during a drag as -10.
        TRect r = target->ClientRect();
        target->OnMouseMove(target, shift, x - r.Left, y - r.Top);
    }
    UpdatePointer(x, y);
}

void TForm::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    // A click is a press and a release both seen while the form took input:
    // the box that opened in between took the rest of it (see MessageBox).
    if (InputBlocked()) return;
    TControl* under = ControlAt(x, y);
    TControl* target = FCapture ? FCapture : under;
    bool click = false;
    if (button == TMouseButton::mbLeft && FCapture) {
        // A click: the left button went down and up on the same control, still on top under the cursor.
        click = FCapture == under;
        // Released before the handlers run, so a box or modal form they open starts without a held
        // capture.
        ReleaseCapture();
    }
    if (target && target->OnMouseUp) {
        TRect r = target->ClientRect();
        target->OnMouseUp(target, button, shift, x - r.Left, y - r.Top);
    }
    // The up handler may have hidden or moved the control; it must still be under the cursor.
    if (click && target->Showing() && ControlAt(x, y) == target && target->OnClick) target->OnClick(target);
    UpdatePointer(x, y);
}

void TForm::NativeMouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    Enter([&] { MouseDown(button, shift, x, y); });
}

void TForm::NativeMouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    Enter([&] { MouseUp(button, shift, x, y); });
}

void TForm::NativeMouseMove(TShiftState shift, int x, int y) {
    Enter([&] { MouseMove(shift, x, y); });
}

void TForm::NativeMouseLeave() {
    Enter([&] { ResetPointer(); });
}

void TForm::NativeCloseRequest() {
    Enter([&] { Close(); });
}

void TForm::NativeHotKey(int id, std::uint32_t lParam) {
    Enter([&] {
        if (OnHotKey) OnHotKey(id, lParam);
    });
}

void TForm::NativePaint() {
    // Forced, because the window needs its picture again even when the frame has not changed.
    Enter([&] { Repaint(true); });
}

std::string TForm::NativeEndSession() {
    // Not through Dispatch: no repaint and no error box, the display may be gone.
    if (!OnEndSession) return {};
    try {
        return OnEndSession(this);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
    }
    return {};
}

// ---- TApplication

TApplication::TApplication() : TComponent(nullptr) {
    if (!Application) Application = this;
}

TApplication::~TApplication() {
    // Done while Application still points here, so the forms being destroyed can take themselves
    // off the lists.
    DestroyComponents();
    if (Application == this) Application = nullptr;
}

void TApplication::FormCreated(TForm* form) {
    // Set before OnCreate runs, so that handler already sees the main form. An exception from it
    // goes to CreateForm's caller.
    if (!FMainForm) FMainForm = form;
    if (form->OnCreate) form->OnCreate(form);
}

void TApplication::RemoveForm(TForm* form) {
    Erase(FForms, form);
    Erase(FModalStack, form);
    // The next form created then becomes the main form.
    if (FMainForm == form) FMainForm = nullptr;
}

TForm* TApplication::ActiveForm() const { return FModalStack.empty() ? FMainForm : FModalStack.back(); }

void TApplication::Run() {
    if (!FMainForm || FTerminated) return;
    FRunning = true;
    Dispatch([this] { FMainForm->Show(); });
    // Tested again because showing the form may already have ended the program.
    if (!FTerminated) Backend().RunLoop();
    FRunning = false;
}

void TApplication::Terminate() {
    if (FTerminated) return;
    FTerminated = true;
    // Ends the innermost loop; each ShowModal then ends the one around it. Before Run only the
    // flag is set, and Run returns at once.
    if (FRunning) Backend().ExitLoop();
}

std::string TApplication::ExeName() const { return Backend().ExeName(); }

void TApplication::Minimize() {
    if (FMainForm) FMainForm->Handle()->Minimize();
}

void TApplication::Restore() {
    if (FMainForm) FMainForm->Handle()->Restore();
}

void TApplication::MessageBox(TForm* owner, const std::string& text, const std::string& caption,
                              TMsgBoxKind kind) {
    // The box disables its owner; a press seen before it must not turn into
    // a click with a release that comes while it is up or after it.
    for (TForm* f : FForms) {
        f->ReleaseCapture();
        f->ResetPointer();
    }
    // Counts by scope, so the count drops even when the backend throws; boxes can nest, as timers
    // go on running while one is up.
    struct TOpen {
        int& count;
        explicit TOpen(int& c) : count(c) { ++count; }
        ~TOpen() { --count; }
    } open(FBoxesOpen);
    Backend().MessageBox(owner && owner->HandleAllocated() ? owner->Handle() : nullptr, text, caption, kind);
}

void TApplication::HandleException(const std::exception& e) {
    try {
        MessageBox(ActiveForm(), e.what(), Title, TMsgBoxKind::mbError);
    } catch (const std::exception& inner) {
        // Nothing is left to show it with; keep the program alive.
        std::fprintf(stderr, "%s\n%s\n", e.what(), inner.what());
    } catch (...) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

namespace {

// Runs step; what it throws goes to the error box, never out to the backend.
void Guarded(TApplication& app, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        app.HandleException(e);
    } catch (...) {
        app.HandleException(Exception("Unknown exception"));
    }
}

}  // namespace

void TApplication::Dispatch(const std::function<void()>& handler) {
    std::exception_ptr failure;
    try {
        handler();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The box goes over the forms as the handler left them.
        Guarded(*this, [this] { RepaintForms(); });
        Guarded(*this, [&] { std::rethrow_exception(failure); });
    }
    Guarded(*this, [this] { RepaintForms(); });
}

void TApplication::RepaintForms() {
    // Index and size are read anew at each step, so a list that changes during a repaint leaves no
    // stale iterator.
    for (std::size_t i = 0; i < FForms.size(); ++i) FForms[i]->Repaint(false);
}

}  // namespace vcl
