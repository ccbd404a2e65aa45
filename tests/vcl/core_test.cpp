// The window layer's own rules, through the headless backend: which control
// gets a mouse event, capture, clicks, hints and cursors, painting of the
// stacked controls, repaint coalescing, exceptions, timers and loops.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dialogs.h"
#include "forms.h"
#include "headless.h"

using namespace vcl;

namespace {

// Drives one small form through a headless backend and checks what its handlers log, what the
// window's frame shows and which message boxes open. The fixture builds the application and the
// form afresh for each test; the test then sends mouse, timer or close events through hl and reads
// the results from form->Log, win and hl. Calls that block, such as ShowModal, Run or a message
// box, are tested with steps pushed beforehand, which the backend runs inside the blocked call's
// loop. A last step that must stay unused proves that the call returned in time.
TBitmap Solid(int w, int h, std::uint32_t rgb, TPixelFormat format = TPixelFormat::pf24bit) {
    TBitmap b(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixel(x, y, rgb);
    return b;
}

// A form of three stacked pictures: A covers the client area, B lies above it,
// C (hidden) above B, and a panel holding D in the bottom right corner.
class TTestForm : public TForm {
public:
    // Stacking follows the order of creation, so a later sibling lies above an earlier one. D's
    // position counts from the panel: 60 + 5 and 40 + 5 put its top left pixel at 65,45 of the
    // client area.
    explicit TTestForm(TComponent* owner) : TForm(owner) {
        ClientWidth = 100;
        ClientHeight = 80;
        Color = 0x101010;
        A = Add("A", 0, 0, 100, 80, 0x0000FF);
        B = Add("B", 10, 10, 20, 20, 0x00FF00);
        C = Add("C", 15, 15, 20, 20, 0xFF0000);
        C->Visible = false;
        B->Hint = "hint of B";
        B->Cursor = TCursor::crHandPoint;
        // The panel gets no Hook, so an event that lands on it leaves the log empty.
        Panel = new TPanel(this);
        Panel->SetParent(this);
        Panel->SetBounds(60, 40, 30, 30);
        Panel->Color = 0x808080;
        D = new TImage(this);
        D->SetParent(Panel);
        D->SetBounds(5, 5, 10, 10);
        D->Picture = Solid(10, 10, 0xFFFF00);
        Hook(D, "D");
    }

    // The picture has exactly the control's size, so the whole control is covered until a test
    // changes one of them. The form is both owner and parent.
    TImage* Add(const std::string& name, int l, int t, int w, int h, std::uint32_t rgb) {
        auto* image = new TImage(this);
        image->SetParent(this);
        image->SetBounds(l, t, w, h);
        image->Picture = Solid(w, h, rgb);
        Hook(image, name);
        return image;
    }

    // Logs each event as name, kind and position, the position relative to the control: a left
    // press at 15,15 on B, which starts at 10,10, gives "B down 0 5,5". The name is captured by
    // copy because the handlers outlive this call.
    void Hook(TControl* c, const std::string& name) {
        c->OnMouseDown = [this, name](TObject*, TMouseButton b, TShiftState, int x, int y) {
            Log.push_back(name + " down " + std::to_string(static_cast<int>(b)) + " " + std::to_string(x) + "," +
                          std::to_string(y));
        };
        c->OnMouseUp = [this, name](TObject*, TMouseButton, TShiftState, int x, int y) {
            Log.push_back(name + " up " + std::to_string(x) + "," + std::to_string(y));
        };
        c->OnMouseMove = [this, name](TObject*, TShiftState, int x, int y) {
            Log.push_back(name + " move " + std::to_string(x) + "," + std::to_string(y));
        };
        c->OnClick = [this, name](TObject*) { Log.push_back(name + " click"); };
    }

    TImage *A, *B, *C, *D;
    TPanel* Panel;
    std::vector<std::string> Log;
};

// Holds the backend, the application and the form for one test. hl is declared before app, so it
// is also destroyed after it.
class Core : public ::testing::Test {
protected:
    // The backend must be set before the application and its form exist, since showing the form
    // needs a window. If no window is found, the fatal assertion keeps the test body from running
    // with a null win.
    void SetUp() override {
        SetBackend(&hl);
        app = std::make_unique<TApplication>();
        Application->Title = "Test title";
        Application->CreateForm(form);
        form->Show();
        win = hl.FindWindow("");
        ASSERT_NE(win, nullptr);
    }
    // The reverse of SetUp: the application is destroyed while the backend is still set.
    void TearDown() override {
        app.reset();
        SetBackend(nullptr);
    }

    THeadlessBackend hl;
    std::unique_ptr<TApplication> app;
    TTestForm* form = nullptr;
    THeadlessWindow* win = nullptr;
};

// B covers 10 to 29 both ways, so 29,29 is its last pixel and 30,29 falls to A. Hidden C covers 15
// to 34 and must be passed over. D starts at 65,45, which makes 66,46 its own 1,1.
TEST_F(Core, EventGoesToTopmostVisibleControl) {
    struct Case {
        int x, y;
        const char* expected;
    } cases[] = {
        {5, 5, "A move 5,5"},      // only A
        {10, 10, "B move 0,0"},    // B's top-left corner
        {29, 29, "B move 19,19"},  // B's last pixel
        {30, 29, "A move 30,29"},  // just right of B
        {20, 20, "B move 10,10"},  // hidden C lies above: it blocks nothing
        {34, 34, "A move 34,34"},  // on hidden C only
        {66, 46, "D move 1,1"},    // on the panel's child, coordinates relative to it
        {62, 42, nullptr},         // on the panel itself, which has no handler
    };
    for (const Case& c : cases) {
        form->Log.clear();
        hl.MoveTo(win, c.x, c.y);
        if (c.expected) {
            // Exactly one line: a move that crosses from one control to another must not reach
            // both.
            ASSERT_EQ(form->Log.size(), 1u) << c.x << "," << c.y;
            EXPECT_EQ(form->Log[0], c.expected);
        } else {
            EXPECT_TRUE(form->Log.empty()) << c.x << "," << c.y;
        }
    }
    form->C->Visible = true;
    form->Log.clear();
    hl.MoveTo(win, 20, 20);
    ASSERT_EQ(form->Log.size(), 1u);
    EXPECT_EQ(form->Log[0], "C move 5,5") << "shown, C takes the move";
}

// While A holds the capture, moves over B and outside the window still go to A, with coordinates
// that may be negative or past its size. The release outside gives an up but no click, and the
// next move at 15,15 reaches B again.
TEST_F(Core, LeftPressCapturesMovesUntilRelease) {
    hl.Press(win, 5, 5);
    EXPECT_TRUE(win->Captured);
    hl.MoveTo(win, 15, 15);    // over B
    hl.MoveTo(win, -20, 300);  // outside the window
    hl.Release(win, -20, 300);
    EXPECT_FALSE(win->Captured);
    hl.MoveTo(win, 15, 15);
    std::vector<std::string> expected = {"A down 0 5,5", "A move 15,15", "A move -20,300", "A up -20,300",
                                         "B move 5,5"};
    EXPECT_EQ(form->Log, expected);
}

// With no capture, the move to 5,5 goes to A although the right button went down over B. Press and
// release both land on B, yet no click is logged.
TEST_F(Core, RightPressNeitherCapturesNorClicks) {
    hl.Press(win, 15, 15, TMouseButton::mbRight);
    EXPECT_FALSE(win->Captured);
    hl.MoveTo(win, 5, 5);
    hl.Release(win, 15, 15, TMouseButton::mbRight);
    std::vector<std::string> expected = {"B down 1 5,5", "A move 5,5", "B up 5,5"};
    EXPECT_EQ(form->Log, expected);
}

// A click is decided by the control under the pointer at release, not by the capture alone: B gets
// the up event as capture holder, but hiding B or showing C above it in between leaves no click.
TEST_F(Core, ClickNeedsPressAndReleaseOnTheSameControl) {
    struct Case {
        const char* what;
        int px, py, rx, ry;
        std::function<void(TTestForm*)> between;
        bool click;
    } cases[] = {
        {"same point", 15, 15, 15, 15, nullptr, true},
        {"moved within B", 11, 11, 28, 28, nullptr, true},
        {"released over A", 15, 15, 50, 50, nullptr, false},
        {"released outside", 15, 15, 200, 15, nullptr, false},
        {"B hidden before release", 15, 15, 15, 15, [](TTestForm* f) { f->B->Visible = false; }, false},
        {"C shown over B before release", 20, 20, 20, 20, [](TTestForm* f) { f->C->Visible = true; }, false},
    };
    for (const Case& c : cases) {
        // Earlier cases change what is visible, so both controls are put back before the next
        // press.
        form->B->Visible = true;
        form->C->Visible = false;
        form->Log.clear();
        hl.Press(win, c.px, c.py);
        if (c.between) c.between(form);
        hl.Release(win, c.rx, c.ry);
        bool clicked = std::find(form->Log.begin(), form->Log.end(), "B click") != form->Log.end();
        EXPECT_EQ(clicked, c.click) << c.what;
        // The capture must end with the release even when no click comes of it, also when the
        // control that held it is hidden by then.
        EXPECT_FALSE(win->Captured) << c.what;
    }
}

// With A hidden, 50,20 lies on the bare form: B ends at 29, C is hidden and the panel starts at
// 60.
TEST_F(Core, PressOnNothingTakesNoCapture) {
    form->A->Visible = false;
    hl.Press(win, 50, 20);
    EXPECT_FALSE(win->Captured);
    hl.Release(win, 50, 20);
    EXPECT_TRUE(form->Log.empty());
}

TEST_F(Core, HintAndCursorFollowTheControlUnderThePointer) {
    hl.MoveTo(win, 5, 5);
    EXPECT_EQ(win->Hint, "");
    EXPECT_EQ(win->Cursor, TCursor::crDefault);
    hl.MoveTo(win, 15, 15);
    EXPECT_EQ(win->Hint, "hint of B");
    EXPECT_EQ(win->HintAt.X, 15);
    EXPECT_EQ(win->Cursor, TCursor::crHandPoint);
    hl.MoveTo(win, 16, 16);  // still B: the tooltip stays where it was shown
    EXPECT_EQ(win->HintAt.X, 15);
    hl.MoveTo(win, 50, 50);
    EXPECT_EQ(win->Hint, "");
    EXPECT_EQ(win->Cursor, TCursor::crDefault);
    hl.MoveTo(win, 15, 15);
    hl.Leave(win);
    EXPECT_EQ(win->Hint, "");
    // A control shown under a resting pointer by the move's own handler gets its hint at once.
    form->B->Visible = false;
    // B is hidden when the move arrives, so A receives it; A's handler then shows B under the
    // pointer. The hint has to be looked up after the handler has run, or it would still be A's
    // empty one.
    form->A->OnMouseMove = [this](TObject*, TShiftState, int, int) { form->B->Visible = true; };
    hl.MoveTo(win, 12, 12);
    EXPECT_EQ(win->Hint, "hint of B");
}

// f is a reference to the window's own frame, so the checks after the second move see the new
// picture without fetching it again.
TEST_F(Core, FrameComposesTheStackInOrder) {
    const TBitmap& f = win->Frame;
    ASSERT_EQ(f.Width(), 100);
    ASSERT_EQ(f.Height(), 80);
    EXPECT_EQ(f.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(f.Pixel(0, 0), 0x0000FFu);    // A
    EXPECT_EQ(f.Pixel(10, 10), 0x00FF00u);  // B
    EXPECT_EQ(f.Pixel(29, 29), 0x00FF00u);
    EXPECT_EQ(f.Pixel(32, 32), 0x0000FFu);  // hidden C not drawn
    EXPECT_EQ(f.Pixel(60, 40), 0x808080u);  // panel
    EXPECT_EQ(f.Pixel(65, 45), 0xFFFF00u);  // D, relative to the panel
    // D ends at 74,54, so this is the first panel pixel diagonally past it.
    EXPECT_EQ(f.Pixel(75, 55), 0x808080u);
    form->C->Visible = true;
    form->Panel->Visible = false;  // its child goes with it
    // The changes above reach the frame when an event has been handled; the move serves as that
    // event.
    hl.MoveTo(win, 1, 1);
    EXPECT_EQ(f.Pixel(20, 20), 0xFF0000u);
    EXPECT_EQ(f.Pixel(65, 45), 0x0000FFu);
}

// The picture starts at B's corner 10,10 and covers rows 10 to 14. Its 40 columns would reach 49
// but stop at 29, B's last. A is hidden so that the form's own colour shows where nothing is
// drawn.
TEST_F(Core, PictureIsUnscaledAndClippedToTheControl) {
    form->A->Visible = false;
    form->B->Picture = Solid(40, 5, 0x123456);  // wider and lower than the 20 x 20 control
    hl.MoveTo(win, 1, 1);
    const TBitmap& f = win->Frame;
    EXPECT_EQ(f.Pixel(29, 10), 0x123456u);
    EXPECT_EQ(f.Pixel(30, 10), 0x101010u) << "clipped at the control's right edge";
    EXPECT_EQ(f.Pixel(15, 15), 0x101010u) << "below the picture the form shows through";
}

// The label starts at 60 + 2, 40 + 20, that is 62,60, and its 40 columns would reach 101. The
// panel ends at 89, so 89,60 carries text colour and 90,60 still shows A.
TEST_F(Core, LabelDrawsThroughTheBackendClippedToItsBox) {
    auto* label = new TLabel(form);
    label->SetParent(form->Panel);
    label->SetBounds(2, 20, 40, 12);  // reaches past the panel's right edge (30 wide)
    label->Caption = "text";
    label->Alignment = TAlignment::taCenter;
    label->Transparent = false;
    label->Color = 0x00AA00;
    label->ParentFont = false;
    label->Font.Name = "F";
    label->Font.Bold = true;
    label->Font.Color = 0xFFFFFF;
    // Fills the whole text box in the font's colour, so the frame shows where text may land. The
    // box can reach outside the target, hence the bounds check before SetPixel.
    hl.TextRenderer = [](TBitmap& t, const TRect& box, const std::string&, const TFontSpec& font, TAlignment) {
        for (int y = box.Top; y < box.Bottom; ++y)
            for (int x = box.Left; x < box.Right; ++x)
                if (x >= 0 && y >= 0 && x < t.Width() && y < t.Height()) t.SetPixel(x, y, font.Color);
    };
    hl.Texts.clear();
    form->Repaint(true);
    ASSERT_EQ(hl.Texts.size(), 1u);
    EXPECT_EQ(hl.Texts[0].Text, "text");
    EXPECT_TRUE(hl.Texts[0].Font.Bold);
    EXPECT_EQ(hl.Texts[0].Alignment, TAlignment::taCenter);
    const TBitmap& f = win->Frame;
    EXPECT_EQ(f.Pixel(62, 60), 0xFFFFFFu);
    EXPECT_EQ(f.Pixel(89, 60), 0xFFFFFFu);
    EXPECT_EQ(f.Pixel(90, 60), 0x0000FFu) << "nothing drawn past the panel";
    // A transparent label with the parent's font leaves the background and passes the font on.
    label->Transparent = true;
    label->ParentFont = true;
    form->Font.Name = "Form font";
    // Without a renderer the text is recorded but draws nothing, so the pixel at 62,60 shows
    // whether the label filled its background. The font name has to come down from the form
    // through the panel.
    hl.TextRenderer = nullptr;
    hl.Texts.clear();
    form->Repaint(true);
    ASSERT_EQ(hl.Texts.size(), 1u);
    EXPECT_EQ(hl.Texts[0].Font.Name, "Form font");
    EXPECT_EQ(f.Pixel(62, 60), 0x808080u);
}

// A form is composed after every event: a label drawn again with the same
// text over the same pixels is a copy of its last drawing, and anything that
// changes what it would draw draws it again.
TEST_F(Core, ALabelDrawnAgainTheSameIsACopyOfItsLastDrawing) {
    auto* label = new TLabel(form);
    label->SetParent(form->Panel);
    label->SetBounds(2, 20, 20, 12);
    label->Caption = "a";
    label->Transparent = true;  // the panel shows between its strokes
    int drawn = 0;
    // Strokes on every other column, their colour from the font and the text.
    hl.TextRenderer = [&drawn](TBitmap& t, const TRect& box, const std::string& text, const TFontSpec& font,
                               TAlignment) {
        ++drawn;
        for (int y = box.Top; y < box.Bottom; ++y)
            for (int x = box.Left; x < box.Right; x += 2)
                if (x >= 0 && y >= 0 && x < t.Width() && y < t.Height())
                    t.SetPixel(x, y, (font.Color ^ static_cast<std::uint32_t>(text.size() * 0x111111)) & 0xFFFFFF);
    };
    // What a label never drawn before gives, in the window's frame.
    const auto fresh = [&] {
        TLabel other(nullptr);
        other.SetParent(form->Panel);
        other.SetBounds(label->Left, label->Top, 20, 12);
        other.Caption = label->Caption;
        other.Transparent = true;
        label->Visible = false;
        form->Repaint(true);
        other.SetParent(nullptr);
        label->Visible = true;
    };
    form->Repaint(true);
    const int first = drawn;
    EXPECT_GE(first, 1);
    const TBitmap once = win->Frame;
    form->Repaint(true);
    EXPECT_EQ(drawn, first) << "the same again: copied";
    EXPECT_EQ(win->Frame.Pixel(62, 60), once.Pixel(62, 60));
    EXPECT_EQ(win->Frame.Pixel(63, 60), once.Pixel(63, 60));

    struct TCase {
        const char* Name;
        std::function<void()> Change;
    };
    const TCase cases[] = {
        {"new caption", [&] { label->Caption = "abc"; }},
        {"new font colour", [&] { form->Font.Color = 0x123456; }},
        {"new background", [&] { form->Panel->Color = 0x405060; }},
        {"moved", [&] { label->SetBounds(4, 22, 20, 12); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Change();
        const int before = drawn;
        form->Repaint(true);
        EXPECT_EQ(drawn, before + 1) << "drawn again";
        const TBitmap cached = win->Frame;
        fresh();
        bool same = true;
        for (int y = 0; y < cached.Height() && same; ++y)
            for (int x = 0; x < cached.Width() && same; ++x) same = cached.Pixel(x, y) == win->Frame.Pixel(x, y);
        EXPECT_TRUE(same) << "as a label drawn for the first time";
        form->Repaint(true);  // the label again, over what it drew over before
    }
    hl.TextRenderer = nullptr;
}

TEST_F(Core, OnePresentPerEventAndOnlyWhenSomethingChanged) {
    form->A->OnMouseMove = [this](TObject*, TShiftState, int x, int) {
        if (x > 50) {
            form->B->Visible = false;
            form->C->Visible = true;
            form->Panel->Color = 0x010203;
        }
    };
    // Showing the form may already have presented frames, so the counts are taken relative to this
    // one.
    int before = win->PresentCount;
    hl.MoveTo(win, 40, 5);  // changes nothing
    EXPECT_EQ(win->PresentCount, before);
    hl.MoveTo(win, 55, 5);  // three changes, one frame
    EXPECT_EQ(win->PresentCount, before + 1);
    EXPECT_EQ(win->Frame.Pixel(61, 41), 0x010203u);
    win->Events->NativePaint();  // exposed: present again even if unchanged
    EXPECT_EQ(win->PresentCount, before + 2);
}

// A minimised window out of sight is not composed at all (a recording ticks
// four times a second behind it); coming back it shows what changed
// meanwhile. One that the desktop leaves on the screen goes on showing.
TEST_F(Core, AWindowOutOfSightIsNotComposedAndComesBackInFull) {
    TTimer timer(form);
    timer.OnTimer = [this](TObject*) { form->Panel->Color = form->Panel->Color + 1; };
    timer.SetInterval(100);
    timer.SetEnabled(true);
    hl.Advance(100);
    const int before = win->PresentCount;
    ASSERT_GT(before, 0);
    win->Minimize();
    win->StaysInSight = true;
    hl.Advance(100);
    EXPECT_EQ(win->PresentCount, before + 1) << "minimised yet on the screen: it shows the change";
    win->StaysInSight = false;
    hl.Advance(300);
    EXPECT_EQ(win->PresentCount, before + 1) << "three ticks, each a change, nothing composed";
    timer.SetEnabled(false);
    win->Restore();
    win->Events->NativePaint();  // what a desktop sends when it shows the window again
    EXPECT_EQ(win->PresentCount, before + 2);
    EXPECT_EQ(win->Frame.Pixel(61, 41), form->Panel->Color & 0xFFFFFFu);
    hl.MoveTo(win, 40, 5);  // nothing changed since: no frame
    EXPECT_EQ(win->PresentCount, before + 2);
}

// No step is pushed, so each box has to return by itself for the next event to be sent. The boxes
// are compared in order, one for each of the five entries: click, move, hot key, close and timer
// tick.
TEST_F(Core, ExceptionsFromEveryEntryGoToTheErrorBoxAndTheProgramGoesOn) {
    form->B->OnClick = [](TObject*) { throw Exception("from a click"); };
    form->A->OnMouseMove = [](TObject*, TShiftState, int, int) { throw std::runtime_error("from a move"); };
    form->OnHotKey = [](int, std::uint32_t) { throw Exception("from a hot key"); };
    form->OnClose = [](TObject*, TCloseAction&) { throw Exception("from closing"); };
    TTimer timer(form);
    timer.OnTimer = [](TObject*) { throw Exception("from a tick"); };
    timer.SetInterval(100);
    timer.SetEnabled(true);

    hl.Click(win, 15, 15);
    hl.MoveTo(win, 50, 50);
    hl.SendHotKey(win, 1, 0);
    hl.RequestClose(win);
    hl.Advance(100);
    std::vector<std::string> texts;
    for (const THeadlessBox& b : hl.Boxes) {
        texts.push_back(b.Text);
        EXPECT_EQ(b.Caption, "Test title");
        EXPECT_EQ(b.Kind, TMsgBoxKind::mbError);
        EXPECT_EQ(b.Owner, win);
    }
    std::vector<std::string> expected = {"from a click", "from a move", "from a hot key", "from closing",
                                         "from a tick"};
    EXPECT_EQ(texts, expected);
    EXPECT_FALSE(Application->Terminated()) << "a failing close hook keeps the window";
    EXPECT_TRUE(win->Visible);
}

TEST_F(Core, ChangesBeforeAFailureShowBeforeTheErrorBox) {
    int presentsAtBox = -1;
    form->B->OnClick = [this](TObject*) {
        form->C->Visible = true;
        throw Exception("late failure");
    };
    // This step runs inside the error box's loop, so it reads the count while the box is open. One
    // present by then shows that C appeared first; the same count afterwards shows that closing
    // the box added none.
    hl.Push([&] { presentsAtBox = win->PresentCount; });
    int before = win->PresentCount;
    hl.Click(win, 15, 15);
    EXPECT_EQ(presentsAtBox, before + 1);
    EXPECT_EQ(win->PresentCount, before + 1);
}

// A control whose painting fails while Fails is set.
class TFailingPaint : public TControl {
public:
    using TControl::TControl;
    void Paint(TBitmap&, TPoint, const TRect&) override {
        if (Fails) throw Exception("from painting");
    }
    bool Fails = false;
};

// Painting fails after a handler failed: both are shown, and nothing escapes
// into the backend (which would carry it into Qt's or Windows' own loop).
TEST_F(Core, APaintingThatFailsAfterAFailingHandlerIsShownToo) {
    auto* bad = new TFailingPaint(form);
    bad->SetParent(form);
    bad->SetBounds(0, 0, 5, 5);
    form->B->OnClick = [&](TObject*) {
        bad->Fails = true;
        form->C->Visible = true;  // something to repaint
        throw Exception("from a click");
    };
    hl.Push([&] { bad->Fails = false; });  // the first box: painting works again
    EXPECT_NO_THROW(hl.Click(win, 15, 15));
    std::vector<std::string> texts;
    for (const THeadlessBox& b : hl.Boxes) texts.push_back(b.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{"from painting", "from a click"}));
    // A repaint that fails on its own is shown as well.
    form->A->OnMouseMove = [&](TObject*, TShiftState, int, int) {
        bad->Fails = true;
        form->C->Visible = false;
    };
    hl.Push([&] { bad->Fails = false; });
    EXPECT_NO_THROW(hl.MoveTo(win, 50, 50));
    ASSERT_EQ(hl.Boxes.size(), 3u);
    EXPECT_EQ(hl.Boxes[2].Text, "from painting");
    EXPECT_FALSE(form->C->Visible);
}

// A form of no size is shown and repainted without reading a scan line it does not have.
TEST_F(Core, AFormOfNoSizeIsPresentedAndRepainted) {
    TForm empty(app.get());
    empty.ClientWidth = 0;
    empty.ClientHeight = 0;
    empty.Show();
    THeadlessWindow* w = hl.Windows().back();
    EXPECT_EQ(w->PresentCount, 1);
    empty.Repaint(false);  // the same nothing: not presented again
    EXPECT_EQ(w->PresentCount, 1);
    empty.Repaint(true);
    EXPECT_EQ(w->PresentCount, 2);
}

// The first tick comes at 250 ms, not at 249. A further 1000 ms adds those at 500, 750, 1000 and
// 1250, five in all. Disabling must also release the backend's timer, which TimerCount checks.
TEST_F(Core, TimerTicksOnTheVirtualClockAndStops) {
    TTimer timer(form);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) { ++ticks; };
    hl.Advance(5000);
    EXPECT_EQ(ticks, 0) << "a new timer is disabled";
    timer.SetInterval(250);
    timer.SetEnabled(true);
    hl.Advance(249);
    EXPECT_EQ(ticks, 0);
    hl.Advance(1);
    EXPECT_EQ(ticks, 1);
    hl.Advance(1000);
    EXPECT_EQ(ticks, 5);
    timer.SetEnabled(false);
    hl.Advance(1000);
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(hl.TimerCount(), 0);
}

// The click opens a box that blocks, and the steps run inside it: the first advances 1000 ms,
// which is four ticks of 250, the second looks at the state and answers. The third must be left
// over, hence ScriptLeft of 1.
TEST_F(Core, TicksGoOnInsideAMessageBox) {
    TTimer timer(form);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) { ++ticks; };
    timer.SetInterval(250);
    timer.SetEnabled(true);
    int ticksInBox = -1;
    form->B->OnClick = [](TObject*) { ShowMessage("hello"); };
    hl.Push([&] { hl.Advance(1000); });
    hl.Push([&] {
        ticksInBox = ticks;
        EXPECT_EQ(hl.OpenBoxes(), 1);
        EXPECT_FALSE(win->Enabled) << "the box disables its owner";
        hl.AnswerBox();
    });
    hl.Push([&] { ADD_FAILURE() << "the box must have returned before this step"; });
    hl.Click(win, 15, 15);
    EXPECT_EQ(ticksInBox, 4);
    EXPECT_TRUE(win->Enabled);
    ASSERT_EQ(hl.Boxes.size(), 1u);
    EXPECT_EQ(hl.Boxes[0].Text, "hello");
    EXPECT_EQ(hl.Boxes[0].Caption, "Test title");
    EXPECT_EQ(hl.Boxes[0].Kind, TMsgBoxKind::mbPlain);
    EXPECT_EQ(hl.ScriptLeft(), 1u);
}

TEST_F(Core, InformationBoxIsOfItsOwnKind) {
    MessageDlg("info", TMsgDlgType::mtInformation);
    ASSERT_EQ(hl.Boxes.size(), 1u);
    EXPECT_EQ(hl.Boxes[0].Kind, TMsgBoxKind::mbInformation);
    EXPECT_EQ(hl.Boxes[0].Text, "info");
}

// Small enough to make centring visible on the headless screen, with a caption by which the test
// finds its window.
class TDialogForm : public TForm {
public:
    explicit TDialogForm(TComponent* owner) : TForm(owner) {
        BorderStyle = TFormBorderStyle::bsDialog;
        SetCaption("dialog");
        ClientWidth = 40;
        ClientHeight = 30;
        Position = TPosition::poDesktopCenter;
    }
};

// ShowModal blocks, so whatever has to be seen while the dialog is open is checked in pushed
// steps. The 500 ms advanced there give two ticks of the main form's timer, which must go on
// although its window is disabled.
TEST_F(Core, ShowModalRunsANestedLoopAndDisablesTheOtherForms) {
    TDialogForm* dialog = nullptr;
    Application->CreateForm(dialog);
    EXPECT_EQ(Application->MainForm(), form) << "only the first form is the main form";
    TTimer timer(form);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) { ++ticks; };
    timer.SetInterval(250);
    timer.SetEnabled(true);
    bool returned = false;
    THeadlessWindow* dw = nullptr;
    hl.Push([&] {
        dw = hl.FindWindow("dialog");
        ASSERT_NE(dw, nullptr);
        EXPECT_TRUE(dw->Visible);
        EXPECT_EQ(dw->Params.Kind, TWindowKind::wkDialog);
        EXPECT_FALSE(dw->Params.IsMain);
        EXPECT_FALSE(win->Enabled);
        EXPECT_FALSE(hl.Click(win, 15, 15)) << "the main form takes no input";
        hl.Advance(500);
        EXPECT_FALSE(returned);
    });
    // dw is filled in by the step before, so this lambda captures it by reference and reads it
    // only when it runs.
    hl.Push([&] { hl.RequestClose(dw); });
    hl.Push([&] { ADD_FAILURE() << "ShowModal must have returned before this step"; });
    dialog->ShowModal();
    returned = true;
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(dw->Visible);
    EXPECT_TRUE(win->Enabled);
    EXPECT_FALSE(dialog->Modal());
    EXPECT_EQ(hl.ScriptLeft(), 1u);
    // Centred on the screen (320 x 240 by default).
    EXPECT_EQ(dw->Params.Left, (320 - 40) / 2);
    // With the numbers put in, Left is 140 and Top is 105.
    EXPECT_EQ(dw->Params.Top, (240 - 30) / 2);
    // A box opened while the dialog is modal belongs to it.
    hl.ClearScript();
    // This step stays blocked in the box's own loop while the next one answers it; after that the
    // dialog's loop goes on to the step that closes it. The same dialog object can be shown
    // modally a second time.
    hl.Push([&] { ShowMessage("over the dialog"); });
    hl.Push([&] { hl.AnswerBox(); });
    hl.Push([&] { dialog->Close(); });
    dialog->ShowModal();
    ASSERT_EQ(hl.Boxes.size(), 1u);
    EXPECT_EQ(hl.Boxes[0].Owner, dw);
}

// SetUp has already shown the form, so it is hidden first to prove that Run shows it.
TEST_F(Core, RunShowsTheMainFormAndEndsWhenItCloses) {
    form->Hide();
    bool closeHook = false;
    form->OnClose = [&](TObject*, TCloseAction&) { closeHook = true; };
    hl.Push([&] {
        EXPECT_TRUE(win->Visible);
        EXPECT_TRUE(form->Visible());
    });
    hl.Push([&] { hl.RequestClose(win); });
    hl.Push([&] { ADD_FAILURE() << "the loop must have ended with the main form"; });
    Application->Run();
    EXPECT_TRUE(closeHook);
    EXPECT_TRUE(Application->Terminated());
    // Tells the two ways out apart: the loop has to end because the form closed, not because the
    // script ran out.
    EXPECT_EQ(hl.LoopsEndedByScript, 0);
}

// The first step enters ShowModal from within Run, so the second already runs in the inner loop.
// Closing the main form there must unwind the dialog's loop and then Run's, leaving the third step
// unused.
TEST_F(Core, ClosingTheMainFormInsideAModalLoopEndsBothLoops) {
    TDialogForm* dialog = nullptr;
    Application->CreateForm(dialog);
    hl.Push([&] { dialog->ShowModal(); });
    hl.Push([&] { form->Close(); });  // e.g. the system ends the task
    hl.Push([&] { ADD_FAILURE() << "both loops must have ended"; });
    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(dialog->Modal());
    EXPECT_EQ(hl.ScriptLeft(), 1u);
}

// A position set on the form must reach the window and read back from the form. Minimize and
// Restore are called on the application but show on the main form's window.
TEST_F(Core, PositionMovesAndMinimize) {
    form->SetLeft(300);
    form->SetTop(40);
    EXPECT_EQ(win->Left, 300);
    EXPECT_EQ(win->Top, 40);
    EXPECT_EQ(form->Left(), 300);
    EXPECT_TRUE(win->Params.IsMain);
    Application->Minimize();
    EXPECT_TRUE(win->Minimized);
    Application->Restore();
    EXPECT_FALSE(win->Minimized);
}

// Added last, the extra image lies above everything and takes the press, but it has no Hook and
// logs nothing. Once it is deleted the window must forget it at once, both as capture holder and
// as source of the hint; later events then go to A beneath.
TEST_F(Core, ControlsGoWithTheirOwner) {
    TImage* extra = new TImage(form);
    extra->SetParent(form);
    extra->SetBounds(0, 0, 100, 80);
    extra->Hint = "extra";
    hl.Press(win, 50, 50);
    hl.MoveTo(win, 51, 51);
    EXPECT_EQ(win->Hint, "extra");
    delete extra;  // while it holds the capture and the hint
    EXPECT_FALSE(win->Captured);
    EXPECT_EQ(win->Hint, "");
    hl.MoveTo(win, 52, 52);
    hl.Release(win, 52, 52);
    // The last entry is an up and not a click, because A never got the press.
    EXPECT_EQ(form->Log.back(), "A up 52,52");
}

}  // namespace
