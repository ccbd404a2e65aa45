/*
 * Keeps in plain fields what the core does to its windows and services, and turns a test's calls
 * into the events a native platform would send. Mouse moves and presses reach a window only when
 * Accepts agrees, while releases, close requests and raw hot keys follow looser rules of their
 * own. Time is FNow, which moves only in Advance. Running loops are entries on FLoops that all
 * take their steps from the one FScript, so a nested loop uses up steps the outer one would
 * otherwise have run. Windows put themselves on FWindows and remove themselves when destroyed, so
 * the backend must outlive them.
 */
#include "headless.h"

#include <algorithm>
#include <stdexcept>

#include "draw.h"

namespace vcl {

namespace {

TShiftState ButtonBit(TMouseButton b) {
    switch (b) {
        case TMouseButton::mbLeft: return ssLeft;
        case TMouseButton::mbRight: return ssRight;
        case TMouseButton::mbMiddle: return ssMiddle;
    }
    return 0;
}

// A file that fails from its k-th write on, like a disk that fills up.
class TFailingFileStream : public TFileStream {
public:
    TFailingFileStream(const std::string& name, int failFrom) : TFileStream(name), FFailFrom(failFrom) {}
    void WriteBuffer(const void* buffer, std::size_t count) override {
        // Counted before the comparison, so FFailFrom counts from 1: with 3, two writes reach the
        // file and the third and later ones throw without writing anything.
        if (++FWrites >= FFailFrom) throw EWriteError("Stream write error");
        TFileStream::WriteBuffer(buffer, count);
    }

private:
    int FFailFrom;
    int FWrites = 0;
};

}  // namespace

// ---- window

THeadlessWindow::THeadlessWindow(THeadlessBackend& backend, const TWindowParams& params,
                                 INativeWindowEvents* events)
    : Params(params), Events(events), Caption(params.Caption), Left(params.Left), Top(params.Top),
      FBackend(backend) {
    FBackend.FWindows.push_back(this);
}

THeadlessWindow::~THeadlessWindow() {
    // The registered delivery holds a raw events pointer, so it must go with the window or a later
    // press would still call it.
    FBackend.HotKeyService.Unregister(this);
    auto& list = FBackend.FWindows;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void THeadlessWindow::Move(int left, int top) {
    Left = left;
    Top = top;
    ++MoveCount;
}

void THeadlessWindow::Restore() {
    Minimized = false;
    Visible = true;
    ++RestoreCount;
}

void THeadlessWindow::BringToFront() { ++FrontCount; }

void THeadlessWindow::Present(const TBitmap& frame) {
    Frame = frame;
    ++PresentCount;
}

void THeadlessWindow::ShowHint(const std::string& text, int x, int y) {
    Hint = text;
    HintAt = {x, y};
}

bool THeadlessWindow::RegisterHotKey(int id, unsigned modifiers, unsigned vk) {
    INativeWindowEvents* events = Events;
    if (!FBackend.HotKeyService.Register(this, id, modifiers, vk,
                                   [events](int key, std::uint32_t lParam) { events->NativeHotKey(key, lParam); }))
        return false;
    HotKeys.push_back({id, modifiers, vk});
    return true;
}

// ---- capture

void THeadlessCapture::Open() {
    if (!Refusal.empty()) throw Exception(Refusal);
    // Opening an open source again is not counted, so Open, Open, Close leaves Opens and Closes
    // both at 1.
    if (!IsOpen) ++Opens;
    IsOpen = true;
}

void THeadlessCapture::Close() {
    if (IsOpen) ++Closes;
    IsOpen = false;
}

TPoint THeadlessCapture::ScreenSize() { return {FBackend.ScreenImage.Width(), FBackend.ScreenImage.Height()}; }

void THeadlessCapture::Grab(TBitmap& target) {
    // Cleared first, so that pixels the copy does not reach keep nothing of an earlier frame.
    FillRect(target, BitmapRect(target), 0);
    CopyRect(target, BitmapRect(target), FBackend.ScreenImage, 0, 0);
}

TScreenChanges THeadlessCapture::GrabChanges(TBitmap& target, const TRect& recheck) {
    Rechecks.push_back(recheck);
    if (!ReportsDamage) {
        Grab(target);
        return {};
    }
    TScreenChanges changes{false, std::move(Damage)};
    // A moved-from vector need not be empty; without this, old damage could be reported again.
    Damage.clear();
    for (const TRect& r : changes.Rects) CopyRect(target, r, FBackend.ScreenImage, r.Left, r.Top);
    CopyRect(target, recheck, FBackend.ScreenImage, recheck.Left, recheck.Top);
    changes.Rects.push_back(recheck);  // read again without a compare: all of it may differ
    return changes;
}

TCursorImage THeadlessCapture::CursorImage() { return FBackend.Cursor; }

TPoint THeadlessCapture::CursorPos() { return FBackend.CursorAt; }

// ---- hot keys

bool THeadlessHotKeys::Register(const void* owner, int id, unsigned modifiers, unsigned vk, TDeliver deliver) {
    for (auto& [m, v] : FBackend.HotKeysTaken)
        if (m == modifiers && v == vk) return false;
    // Another key of the same owner blocks the combination too; ids are not compared.
    for (const TEntry& k : FKeys)
        if (k.Modifiers == modifiers && k.Vk == vk) return false;
    FKeys.push_back({owner, id, modifiers, vk, std::move(deliver)});
    return true;
}

void THeadlessHotKeys::Unregister(const void* owner) {
    FKeys.erase(std::remove_if(FKeys.begin(), FKeys.end(), [owner](const TEntry& k) { return k.Owner == owner; }),
                FKeys.end());
}

bool THeadlessHotKeys::Press(unsigned modifiers, unsigned vk) {
    for (const TEntry& k : FKeys)
        if (k.Modifiers == modifiers && k.Vk == vk) {
            TDeliver deliver = k.Deliver;  // the delivery may unregister it
            deliver(k.Id, (vk << 16) | modifiers);
            // Returns at once, because the delivery may have changed FKeys and the loop could not
            // go on over it.
            return true;
        }
    return false;
}

// ---- backend

THeadlessBackend::THeadlessBackend() { SetScreenSize(320, 240); }

THeadlessBackend::~THeadlessBackend() = default;

std::unique_ptr<INativeWindow> THeadlessBackend::CreateNativeWindow(const TWindowParams& params,
                                                                    INativeWindowEvents* events) {
    return std::make_unique<THeadlessWindow>(*this, params, events);
}

int THeadlessBackend::StartTimer(int intervalMs, std::function<void()> tick) {
    // Ids start at 1 and are not reused, which leaves 0 free for TTimer to mean that no timer
    // runs.
    int id = FNextTimer++;
    FTimers[id] = {intervalMs, FNow + intervalMs, std::move(tick)};
    return id;
}

void THeadlessBackend::StopTimer(int id) { FTimers.erase(id); }

// With one 40 ms timer started at 0, Advance(100) ticks at 40 and 80, leaves the clock at 100 and
// the next tick due at 120.
void THeadlessBackend::Advance(int ms) {
    const long long end = FNow + ms;
    for (;;) {
        // Searched afresh each round, since a tick may add or remove timers. Of timers due at the
        // same time the lowest id goes first, as the comparison is strict and the map is ordered
        // by id.
        auto next = FTimers.end();
        for (auto it = FTimers.begin(); it != FTimers.end(); ++it)
            if (next == FTimers.end() || it->second.Due < next->second.Due) next = it;
        if (next == FTimers.end() || next->second.Due > end) break;
        FNow = std::max(FNow, next->second.Due);
        // Moved on before the tick runs, so that a nested Advance does not fire the same due time
        // again. The step of at least 1 keeps a timer with interval 0 from holding the clock in
        // place forever.
        next->second.Due += std::max(1, next->second.Interval);
        auto tick = next->second.Tick;  // the tick may stop or start timers
        tick();
    }
    // A tick may have advanced the clock itself, from a nested loop.
    FNow = std::max(FNow, end);
}

void THeadlessBackend::Push(std::function<void()> step) { FScript.push_back(std::move(step)); }

void THeadlessBackend::RunLoopOf(bool box) {
    FLoops.push_back({false, box});
    const std::size_t level = FLoops.size();
    // Exit is tested before the script, so a loop whose last step ends it does not count as ended
    // by the script. If the script runs out in a nested loop, the outer loop finds it empty as
    // well and both are counted.
    while (!FLoops[level - 1].Exit) {
        if (FScript.empty()) {
            ++LoopsEndedByScript;
            break;
        }
        // Taken off the queue before it runs, because the step may itself push steps, clear the
        // script or start a nested loop that reads on from here.
        auto step = std::move(FScript.front());
        FScript.pop_front();
        step();
    }
    FLoops.pop_back();
}

void THeadlessBackend::RunLoop() { RunLoopOf(false); }

void THeadlessBackend::ExitLoop() {
    // Also true when no loop runs. Ending a modal loop at depth 2 or more leaves the capture
    // alone.
    if (FLoops.size() <= 1) ScreenCapture.Abandon();  // the program's loop ends
    // Only marks the innermost loop; the step under way finishes first.
    if (!FLoops.empty()) FLoops.back().Exit = true;
}

int THeadlessBackend::OpenBoxes() const {
    return static_cast<int>(std::count_if(FLoops.begin(), FLoops.end(), [](const TLoop& l) { return l.Box; }));
}

void THeadlessBackend::AnswerBox() {
    if (FLoops.empty() || !FLoops.back().Box) throw std::logic_error("no message box is the innermost loop");
    FLoops.back().Exit = true;
}

void THeadlessBackend::MessageBox(INativeWindow* owner, const std::string& text, const std::string& caption,
                                  TMsgBoxKind kind) {
    // Recorded before the loop starts, so a step run while the box is open already finds it here.
    Boxes.push_back({text, caption, kind, owner});
    auto* w = dynamic_cast<THeadlessWindow*>(owner);
    // An owner disabled beforehand stays so: a second box over the same owner leaves it disabled,
    // and the first one enables it again.
    bool wasEnabled = w && w->Enabled;
    if (w) w->Enabled = false;
    RunLoopOf(true);
    // The owner may have gone while the box was open.
    if (w && wasEnabled && std::find(FWindows.begin(), FWindows.end(), w) != FWindows.end()) w->Enabled = true;
}

void THeadlessBackend::DrawText(TBitmap& target, const TRect& box, const std::string& text, const TFontSpec& font,
                                TAlignment alignment) {
    THeadlessText t{text, box, font, alignment};
    if (std::find(Texts.begin(), Texts.end(), t) == Texts.end()) Texts.push_back(std::move(t));
    if (TextRenderer) TextRenderer(target, box, text, font, alignment);
}

void THeadlessBackend::SetScreenSize(int width, int height) {
    ScreenImage = TBitmap(width, height, TPixelFormat::pf32bit);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = ScreenImage.ScanLine(y);
        for (int x = 0; x < width; ++x, p += 4) {
            // The casts keep the low 8 bits: at x = 100, y = 60 the bytes are 44, 44 and 96.
            p[0] = static_cast<std::uint8_t>(x * 3);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>((x + y) * 7);
            p[3] = 0;
        }
    }
}

std::uint16_t THeadlessBackend::GlobalAddAtom(const std::string& name) {
    auto it = FAtoms.find(name);
    if (it != FAtoms.end()) return it->second;
    return FAtoms[name] = NextAtom++;
}

void THeadlessBackend::ShellOpen(INativeWindow* owner, const std::string& url) {
    ShellOpened.push_back(url);
    ShellOwners.push_back(owner);
    if (ShellOpenFails) throw Exception("The shell could not open \"" + url + "\"");
}

std::unique_ptr<TStream> THeadlessBackend::CreateFileStream(const std::string& fileName) {
    CreatedFiles.push_back(fileName);
    // Read when the stream is created: a later change affects new streams only, and each stream
    // counts its own writes.
    if (FailWritesFrom > 0) return std::make_unique<TFailingFileStream>(fileName, FailWritesFrom);
    return std::make_unique<TFileStream>(fileName);
}

THeadlessWindow* THeadlessBackend::FindWindow(const std::string& caption) const {
    for (THeadlessWindow* w : FWindows)
        if (w->Caption == caption) return w;
    return nullptr;
}

bool THeadlessBackend::Accepts(THeadlessWindow* w) const {
    return w && w->Visible && w->Enabled && !w->Minimized &&
           std::find(FWindows.begin(), FWindows.end(), w) != FWindows.end();
}

bool THeadlessBackend::MoveTo(THeadlessWindow* w, int x, int y) {
    // The cursor moves even if the window then refuses the event. For a window at (100, 50), the
    // point (5, 7) becomes (105, 57); without a window x and y are screen coordinates.
    CursorAt = {w ? w->Left + x : x, w ? w->Top + y : y};
    if (!Accepts(w)) return false;
    w->Events->NativeMouseMove(FButtons, x, y);
    return true;
}

bool THeadlessBackend::Press(THeadlessWindow* w, int x, int y, TMouseButton button) {
    if (!Accepts(w)) return false;
    // Set before the event, so the handler sees the button as already down; a refused press leaves
    // the state as it was.
    FButtons |= ButtonBit(button);
    w->Events->NativeMouseDown(button, FButtons, x, y);
    return true;
}

bool THeadlessBackend::Release(THeadlessWindow* w, int x, int y, TMouseButton button) {
    // Cleared even when the release is then refused, so no button stays down for later moves.
    FButtons &= ~ButtonBit(button);
    // A window that holds the capture gets the release even if it has just been disabled.
    if (!Accepts(w) && !(w && w->Captured)) return false;
    w->Events->NativeMouseUp(button, FButtons, x, y);
    return true;
}

bool THeadlessBackend::Click(THeadlessWindow* w, int x, int y) {
    if (!MoveTo(w, x, y)) return false;
    if (!Press(w, x, y)) return false;
    // Checked anew after the press, whose handler may have hidden or disabled the window; the
    // result can thus be false although the press was delivered.
    return Release(w, x, y);
}

void THeadlessBackend::Leave(THeadlessWindow* w) {
    if (w) w->Events->NativeMouseLeave();
}

void THeadlessBackend::RequestClose(THeadlessWindow* w) {
    // Visibility is not asked for, so a hidden or minimised window still gets the request.
    if (w && w->Enabled) w->Events->NativeCloseRequest();
}

bool THeadlessBackend::PressHotKey(unsigned modifiers, unsigned vk) { return HotKeyService.Press(modifiers, vk); }

void THeadlessBackend::SendHotKey(THeadlessWindow* w, int id, std::uint32_t lParam) {
    if (w) w->Events->NativeHotKey(id, lParam);
}

}  // namespace vcl
