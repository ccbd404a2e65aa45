// The main window: components, hover faces, levels, dragging, hot key,
// minimise and close, the customise message and the About box.
#include "app_fixture.h"

#include "contact.h"

using namespace vcl;

namespace {

// Checks the state that most other tests build on: level three with Quality 15, no recording, the
// hover faces hidden and the window centred at ((320 - 250) / 2, (240 - 120) / 2) = (35, 60).
TEST_F(Recorder, StartsUpAsTheMainWindowAtLevelThree) {
    EXPECT_EQ(Application->MainForm(), Form1);
    EXPECT_TRUE(win->Params.IsMain);
    EXPECT_EQ(win->Params.Kind, TWindowKind::wkBorderless);
    EXPECT_EQ(win->Params.ClientWidth, 250);
    EXPECT_EQ(win->Params.ClientHeight, 120);
    EXPECT_EQ(win->Left, (320 - 250) / 2);  // centred on the 320 x 240 screen
    EXPECT_EQ(win->Top, (240 - 120) / 2);
    EXPECT_TRUE(win->Visible);
    EXPECT_EQ(Quality, 15);
    EXPECT_EQ(Recording, 0);
    // 0xC123 less 0xC000 leaves 0x123, the id that HotKeyRule sends as the registered one.
    EXPECT_EQ(HotKeyId, 0xC123 - 0xC000);
    ASSERT_EQ(win->HotKeys.size(), 1u);
    EXPECT_EQ(win->HotKeys[0].Id, HotKeyId);
    // Modifier 1 is Alt and virtual key 0x77 is F8; the same pair is passed to PressHotKey in the
    // tests below.
    EXPECT_EQ(win->HotKeys[0].Modifiers, 1u);
    EXPECT_EQ(win->HotKeys[0].Vk, 0x77u);
    EXPECT_EQ(Faces(), "Image14");
    EXPECT_EQ(Form1->Label1->Caption, "清晰");
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_EQ(Form1->Timer1->Interval(), 250);
    EXPECT_FALSE(Form2->Visible());
    EXPECT_EQ(Form1->Frame().Width(), 250);
    // Image1 begins at (0, 0), so a point has the same coordinates in the window's frame and in
    // the picture.
    EXPECT_EQ(Form1->Frame().Pixel(5, 5), Form1->Image1->Picture.Pixel(5, 5)) << "the skin is what shows";
}

TEST_F(Recorder, HotKeyHeldElsewhereIsIgnored) {
    // The fixture's application goes first, so that the new one finds the combination already
    // taken when it creates its main form. Start-up must go on without a box, and the key press
    // then finds no taker in this program.
    app.reset();
    hl.HotKeysTaken.push_back({1, 0x77});
    app = std::make_unique<TApplication>();
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Form1->Show();
    EXPECT_EQ(Quality, 15);
    EXPECT_TRUE(hl.Boxes.empty());
    EXPECT_FALSE(hl.PressHotKey(1, 0x77));
}

// The rows follow the order of creation, which is also the stacking order. That matters because
// faces share places: Image2, Image3 and Image4 lie on one rectangle, and Image12 to Image16 lie
// exactly over the buttons Image7 to Image11.
TEST_F(Recorder, ComponentsSitWhereTheSkinExpectsThem) {
    struct Case {
        TControl* c;
        int left, top, width, height;
        TCursor cursor;
        const char* hint;
    } cases[] = {
        {Form1->Image1, 0, 0, 250, 120, TCursor::crDefault, ""},
        {Form1->Label6, 28, 14, 149, 17, TCursor::crHandPoint, "MevaSoft"},
        {Form1->Image2, 43, 44, 38, 40, TCursor::crHandPoint, "开始录像"},
        {Form1->Image3, 43, 44, 38, 40, TCursor::crDefault, ""},
        {Form1->Image4, 43, 44, 38, 40, TCursor::crDefault, "停止录像"},
        {Form1->Image5, 200, 7, 20, 13, TCursor::crDefault, "最小化"},
        {Form1->Image6, 224, 2, 20, 20, TCursor::crDefault, "关闭"},
        {Form1->Image7, 96, 59, 23, 23, TCursor::crHandPoint, "超高清"},
        {Form1->Image8, 120, 59, 23, 23, TCursor::crHandPoint, "高清"},
        {Form1->Image9, 144, 59, 23, 23, TCursor::crHandPoint, "清晰"},
        {Form1->Image10, 168, 59, 23, 23, TCursor::crHandPoint, "低清"},
        {Form1->Image11, 192, 59, 23, 23, TCursor::crHandPoint, "超低清"},
        {Form1->Label1, 130, 43, 50, 12, TCursor::crDefault, ""},
        {Form1->Image12, 96, 59, 23, 23, TCursor::crDefault, ""},
        {Form1->Image13, 120, 59, 23, 23, TCursor::crDefault, ""},
        {Form1->Image14, 144, 59, 23, 23, TCursor::crDefault, ""},
        {Form1->Image15, 168, 59, 23, 23, TCursor::crDefault, ""},
        {Form1->Image16, 192, 59, 23, 23, TCursor::crDefault, ""},
        {Form1->Label2, 7, 102, 48, 16, TCursor::crHandPoint, ""},
    };
    // Has to hold before the loop, which uses the same index for the table and for the list of
    // controls.
    ASSERT_EQ(Form1->Controls().size(), std::size(cases)) << "stacking order is creation order";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(Form1->Controls()[i], c.c) << i;
        EXPECT_EQ(c.c->Left, c.left) << i;
        EXPECT_EQ(c.c->Top, c.top) << i;
        EXPECT_EQ(c.c->Width, c.width) << i;
        EXPECT_EQ(c.c->Height, c.height) << i;
        EXPECT_EQ(c.c->Cursor, c.cursor) << i;
        EXPECT_EQ(c.c->Hint, c.hint) << i;
        // Labels have no picture, and the cast gives null for them. For images the picture must be
        // as large as the control, so a wrong picture of another size is noticed.
        if (auto* image = dynamic_cast<TImage*>(c.c)) {
            EXPECT_EQ(image->Picture.Width(), c.width) << i;
            EXPECT_EQ(image->Picture.Height(), c.height) << i;
        }
    }
    // The labels' texts and colours, drawn through the backend in the window's font.
    struct LabelCase {
        TLabel* label;
        const char* caption;
        std::uint32_t color;
        TAlignment alignment;
    } labels[] = {{Form1->Label6, "", 0xFFFFFF, TAlignment::taLeftJustify},
                  {Form1->Label1, "清晰", 0xFFFFFF, TAlignment::taCenter},
                  {Form1->Label2, "定制", 0x00FF00, TAlignment::taCenter}};
    for (const LabelCase& l : labels) {
        EXPECT_EQ(l.label->Caption, l.caption);
        EXPECT_TRUE(l.label->Transparent);
        EXPECT_EQ(l.label->EffectiveFont().Color, l.color);
        EXPECT_EQ(l.label->EffectiveFont().Name, "宋体");
        EXPECT_EQ(l.label->EffectiveFont().Charset, 134);
        EXPECT_EQ(l.label->EffectiveFont().Height, 12);
        EXPECT_EQ(l.label->Alignment, l.alignment);
    }
    // Label1 is at (130, 43) and measures 50 x 12, hence the box 130, 43, 180, 55. One matching
    // entry is enough, since the list holds the other texts drawn as well.
    bool drewLevelName = false;
    for (const THeadlessText& t : hl.Texts)
        if (t.Text == "清晰" && t.Box.Left == 130 && t.Box.Top == 43 && t.Box.Right == 180 && t.Box.Bottom == 55)
            drewLevelName = true;
    EXPECT_TRUE(drewLevelName);
}

// Every hover range at and just outside its bounds, reached over the background.
TEST_F(Recorder, HoverRangesAtAndJustOutsideTheirBounds) {
    // The ranges are not the pictures' rectangles. The level 1 button is drawn from 96 to 118 but
    // reacts from 96 to 114, and the level 2 button reacts from 117 although its picture begins at
    // 120. Changing a picture's place therefore does not tell what happens to its range.
    struct Case {
        // A pointer to a member lets the table name the face, which Form1->*(c.face) then looks up
        // in the form.
        TImage* TForm1::*face;
        int x, y;
        bool shown;
    } cases[] = {
        {&TForm1::Image5, 201, 8, true},   {&TForm1::Image5, 200, 10, false}, {&TForm1::Image5, 201, 10, true},
        {&TForm1::Image5, 219, 19, true},  {&TForm1::Image5, 219, 20, false}, {&TForm1::Image5, 220, 19, false},
        {&TForm1::Image5, 201, 7, false},  {&TForm1::Image6, 225, 8, true},   {&TForm1::Image6, 224, 8, false},
        {&TForm1::Image6, 243, 19, true},  {&TForm1::Image6, 244, 19, false}, {&TForm1::Image6, 243, 20, false},
        {&TForm1::Image6, 225, 7, false},  {&TForm1::Image7, 96, 60, true},   {&TForm1::Image7, 95, 60, false},
        {&TForm1::Image7, 114, 79, true},  {&TForm1::Image7, 115, 79, false}, {&TForm1::Image7, 96, 59, false},
        {&TForm1::Image7, 96, 80, false},  {&TForm1::Image8, 117, 60, true},  {&TForm1::Image8, 116, 60, false},
        {&TForm1::Image8, 135, 79, true},  {&TForm1::Image8, 136, 70, false}, {&TForm1::Image8, 117, 80, false},
        {&TForm1::Image9, 144, 60, true},  {&TForm1::Image9, 143, 60, false}, {&TForm1::Image9, 165, 79, true},
        {&TForm1::Image9, 166, 79, false}, {&TForm1::Image9, 144, 59, false}, {&TForm1::Image10, 168, 60, true},
        {&TForm1::Image10, 167, 60, false}, {&TForm1::Image10, 189, 79, true}, {&TForm1::Image10, 190, 79, false},
        {&TForm1::Image10, 168, 80, false}, {&TForm1::Image11, 192, 60, true}, {&TForm1::Image11, 191, 60, false},
        {&TForm1::Image11, 213, 79, true}, {&TForm1::Image11, 214, 79, false}, {&TForm1::Image11, 192, 59, false},
        {&TForm1::Image2, 40, 45, true},   {&TForm1::Image2, 39, 45, false},  {&TForm1::Image2, 77, 84, true},
        {&TForm1::Image2, 78, 84, false},  {&TForm1::Image2, 40, 44, false},  {&TForm1::Image2, 40, 85, false},
    };
    for (const Case& c : cases) {
        TImage* face = Form1->*(c.face);
        // Choose a level whose selected face lies far from the point.
        if (face == Form1->Image7 || face == Form1->Image8)
            Form1->Image11Click(nullptr);
        else
            Form1->Image7Click(nullptr);
        Approach(c.x, c.y);
        EXPECT_EQ(face->Visible, c.shown) << c.x << "," << c.y;
        // The face of the chosen level is listed in any case, so a space in Faces() means that a
        // second face is visible. "Image12" alone has none, "Image7 Image12" has one; both sides
        // of the comparison must agree.
        EXPECT_EQ(Faces().find(' ') == std::string::npos, !c.shown) << c.x << "," << c.y << ": only this face and the selected one";
    }
}

// While recording, the same range from 40 to 77 and from 45 to 84 shows the stop face instead of
// the start face. These five points lie beside or below the picture of Image3, so it is the
// background that receives the moves.
TEST_F(Recorder, StopRangeWhileRecordingAndTheRecordingFaceShowsStop) {
    StartRecording();
    ASSERT_EQ(Recording, 1);
    EXPECT_EQ(Faces(), "Image2 Image3 Image14");
    Application->Restore();
    struct Case {
        int x, y;
        bool stop;
    } cases[] = {{40, 45, true}, {39, 45, false}, {77, 84, true}, {78, 84, false}, {40, 44, false}};
    for (const Case& c : cases) {
        Approach(c.x, c.y);
        EXPECT_EQ(Form1->Image4->Visible, c.stop) << c.x << "," << c.y;
        EXPECT_TRUE(Form1->Image2->Visible) << "the start face is not touched while recording";
    }
    // Here Image3 covers the background and takes the move itself, so it has to show the stop face
    // on its own.
    Approach(50, 50);  // on the recording face, in no range of its own
    EXPECT_TRUE(Form1->Image4->Visible);
}

// Only a move over the background can hide a face. A visible face takes the moves on its own
// picture, so it stays there even outside its range. For Image5 the range begins at (201, 8):
// (200, 7) is still on the picture and keeps it, (199, 7) is background and hides it.
TEST_F(Recorder, FaceStaysWhileTheCursorIsOnItsPicture) {
    struct Case {
        TImage* TForm1::*face;
        int showX, showY;  // in its range
        int onX, onY;      // on its picture, outside its range
        int offX, offY;    // on the background, outside its range
    } cases[] = {
        {&TForm1::Image5, 210, 10, 200, 7, 199, 7},
        {&TForm1::Image6, 230, 10, 224, 2, 223, 2},
        {&TForm1::Image8, 135, 70, 142, 70, 143, 70},
        {&TForm1::Image2, 50, 60, 80, 83, 81, 83},
    };
    // With level 1 chosen its selected face is far from the four tested faces; the level 2 face in
    // particular is not covered by Image13.
    Form1->Image7Click(nullptr);
    for (const Case& c : cases) {
        TImage* face = Form1->*(c.face);
        Approach(c.showX, c.showY);
        ASSERT_TRUE(face->Visible);
        Move(c.onX, c.onY);
        EXPECT_TRUE(face->Visible) << c.onX << "," << c.onY;
        hl.Leave(win);  // leaving the window without crossing the background hides nothing
        EXPECT_TRUE(face->Visible);
        Move(c.offX, c.offY);
        EXPECT_FALSE(face->Visible) << c.offX << "," << c.offY;
    }
}

// Two columns belong to both buttons: the level 1 picture ends at 118, while the level 2 range
// already begins at 117. Which face shows there depends on where the cursor came from.
TEST_F(Recorder, LevelTwoRangeBeginsLeftOfItsPicture) {
    // From above over the background: the level 2 face shows, but nothing visible covers (117, 70).
    Move(117, 40);
    Move(117, 70);
    EXPECT_TRUE(Form1->Image8->Visible);
    EXPECT_FALSE(Form1->Image7->Visible);
    // The level 2 face is visible, but its picture begins at 120. The click at 117 falls on the
    // background, and the level stays at three.
    Click(117, 70);
    EXPECT_EQ(Quality, 15);
    EXPECT_EQ(Form1->Label1->Caption, "清晰");
    // From the level 1 face: the cursor is still on its picture at 117 and 118, and the click chooses it.
    Approach(110, 70);
    Move(117, 70);
    Move(118, 70);
    EXPECT_TRUE(Form1->Image7->Visible);
    EXPECT_FALSE(Form1->Image8->Visible) << "the background saw no move since the level 1 face showed";
    // 118 is the last column of the level 1 picture (96 + 23 - 1), so the visible level 1 face
    // gets this click.
    Click(118, 70);
    EXPECT_EQ(Quality, 3);
    EXPECT_EQ(Form1->Label1->Caption, "超高清");
}

// The start range ends at 77, but the picture reaches to 80. A hidden face receives no moves, so
// at 78 the background decides, finds the point outside the range and leaves the face hidden.
TEST_F(Recorder, StartFaceStaysHiddenComingFromTheRight) {
    Move(90, 60);
    Move(78, 60);  // on its picture, but the background takes the move
    EXPECT_FALSE(Form1->Image2->Visible);
}

TEST_F(Recorder, ChoosingEachLevel) {
    struct Case {
        int x;  // inside the level's range, at y 70
        std::int32_t quality;
        const char* name;
        TImage* TForm1::*selected;
    } cases[] = {
        {100, 3, "超高清", &TForm1::Image12}, {125, 7, "高清", &TForm1::Image13},
        {150, 15, "清晰", &TForm1::Image14},  {175, 22, "低清", &TForm1::Image15},
        {200, 30, "超低清", &TForm1::Image16},
    };
    // From the last level down to the first, so that the chosen one never covers the next button.
    for (int i = 4; i >= 0; --i) {
        const Case& c = cases[i];
        // The button is hidden until the cursor enters its range, so the hover has to come first;
        // without it the click would fall on the background.
        Approach(c.x, 70);
        Click(c.x, 70);
        EXPECT_EQ(Quality, c.quality) << c.name;
        EXPECT_EQ(Form1->Label1->Caption, c.name);
        // Counts the visible selected faces. The sum of 1 shows that choosing a level also hides
        // the face of the level before it.
        int selected = 0;
        for (TImage* f : {Form1->Image12, Form1->Image13, Form1->Image14, Form1->Image15, Form1->Image16})
            selected += f->Visible;
        EXPECT_EQ(selected, 1);
        EXPECT_TRUE((Form1->*(c.selected))->Visible) << c.name;
    }
}

// The selected face lies over its button and takes both the hover and the click. The button
// neither shows nor runs its handler, so the marks set below must survive.
TEST_F(Recorder, ClickOnTheChosenLevelChangesNothing) {
    for (int x : {100, 150, 205}) {  // levels 1, 3 and 5
        Approach(x, 70);
        Click(x, 70);
        // Mark the state so that any handler running would show.
        Form1->Label1->Caption = "marker";
        // 99 is the value of no level (3, 7, 15, 22 and 30 are), so a handler that ran would be
        // sure to change it.
        Quality = 99;
        Approach(x, 70);
        std::string faces = Faces();
        Click(x, 70);
        EXPECT_EQ(Quality, 99) << x;
        EXPECT_EQ(Form1->Label1->Caption, "marker") << x;
        EXPECT_EQ(Faces(), faces) << x;
    }
}

TEST_F(Recorder, DragMovesTheWindowByTheCursorsTravel) {
    const int left = win->Left, top = win->Top;
    // (30, 50) lies on the background left of the start face, so the press begins a drag and
    // becomes the drag point.
    hl.Press(win, 30, 50);
    Move(40, 55);
    EXPECT_EQ(win->Left, left + 10);
    EXPECT_EQ(win->Top, top + 5);
    // The drag point stays where the button went down. Each move shifts the window by the cursor's
    // distance from it, here 40 - 30 = 10 and 55 - 50 = 5.
    EXPECT_EQ(DragX, 30);
    EXPECT_EQ(DragY, 50);
    // While held, the background gets the moves also over faces and outside the window.
    Move(250, 70);  // past the right edge, over no range
    // The coordinates count from the window's new place, so 250 - 30 = 220 comes on top of the 10
    // already travelled.
    EXPECT_EQ(win->Left, left + 10 + 220);
    Move(100, 70);  // over the level 1 button's place: the background's hover shows it
    EXPECT_TRUE(Form1->Image7->Visible);
    // The press began on the background, so the level 1 face, though visible under the cursor, is
    // not clicked by this release.
    hl.Release(win, 100, 70);
    EXPECT_EQ(Quality, 15) << "a drag that ends over a face is no click";
    const int after = win->Left;
    Move(120, 100);
    EXPECT_EQ(win->Left, after) << "no move without the left button";
}

TEST_F(Recorder, NoDragStartsOnTheLabelsAndAnyButtonSetsTheDragPoint) {
    const int left = win->Left;
    hl.Press(win, 50, 20);  // Label6
    Move(60, 25);
    hl.Release(win, 60, 25);
    EXPECT_EQ(win->Left, left);
    // Still the starting value: the press on the label did not reach the background, which is what
    // sets the drag point.
    EXPECT_EQ(DragX, 0);
    // A press of the right button on the background also stores its position, here (12, 40).
    hl.Press(win, 12, 40, TMouseButton::mbRight);
    hl.Release(win, 12, 40, TMouseButton::mbRight);
    EXPECT_EQ(DragX, 12);
    EXPECT_EQ(DragY, 40);
}

// The low word of lParam holds the modifiers (1 Alt, 2 Ctrl, 4 Shift) and the high word the key.
// Both must match exactly: 0x00770005 is F8 with 1 + 4, Alt and Shift, and is ignored. The id is
// not looked at.
TEST_F(Recorder, HotKeyRule) {
    struct Case {
        int id;
        std::uint32_t lParam;
        bool box;
    } cases[] = {
        {0x123, 0x00770001, true},   // as registered
        {0, 0x00770001, true},       // any id
        {0x3FFF, 0x00770001, true},
        {0x123, 0x00770005, false},  // Alt+Shift+F8
        {0x123, 0x00770003, false},  // Alt+Ctrl+F8
        {0x123, 0x00760001, false},  // Alt+F7
        {0x123, 0x00770000, false},  // F8 alone
        {0x123, 0x01770001, false},  // high word not exactly 0x77
    };
    for (const Case& c : cases) {
        hl.Boxes.clear();
        // This hands the message straight to the window. PressHotKey further down goes through the
        // registered combinations, so only that part shows what the registration lets through.
        hl.SendHotKey(win, c.id, c.lParam);
        ASSERT_EQ(hl.Boxes.size(), c.box ? 1u : 0u) << std::hex << c.lParam;
        if (c.box) {
            EXPECT_EQ(hl.Boxes[0].Text, "ALTF8");
            EXPECT_EQ(hl.Boxes[0].Caption, "MevaScreenVideo1.0");
            EXPECT_EQ(hl.Boxes[0].Kind, TMsgBoxKind::mbPlain);
        }
    }
    hl.Boxes.clear();
    EXPECT_TRUE(hl.PressHotKey(1, 0x77));
    EXPECT_FALSE(hl.PressHotKey(5, 0x77)) << "Alt+Shift+F8 is not registered: it never reaches the window";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"ALTF8"});
}

TEST_F(Recorder, HotKeyRestoresAndRaisesTheMinimisedWindow) {
    Approach(210, 10);
    Click(210, 10);  // the minimise face
    ASSERT_TRUE(win->Minimized);
    EXPECT_FALSE(Form1->Image5->Visible);
    // Read before the key press, so that the check below counts exactly one raising of the window.
    const int fronts = win->FrontCount;
    bool minimisedDuringBox = false;
    // The window's state has to be noted while the box is still open; after PressHotKey returns,
    // the box is closed and the window is already back.
    hl.Push([&] {
        minimisedDuringBox = win->Minimized;
        hl.AnswerBox();
    });
    hl.PressHotKey(1, 0x77);
    EXPECT_TRUE(minimisedDuringBox) << "the window comes back after the box is closed";
    EXPECT_FALSE(win->Minimized);
    EXPECT_TRUE(win->Visible);
    EXPECT_EQ(win->FrontCount, fronts + 1);
}

TEST_F(Recorder, CustomiseShowsTheInformationBox) {
    // Inside Label2, which covers 7 to 54 across and 102 to 117 down.
    Click(30, 110);
    ASSERT_EQ(hl.Boxes.size(), 1u);
    EXPECT_EQ(hl.Boxes[0].Text, "\r您想拥有更多个性化设计！请联系QQ:5802714693");
    EXPECT_EQ(hl.Boxes[0].Kind, TMsgBoxKind::mbInformation);
}

TEST_F(Recorder, CloseFaceEndsTheProgram) {
    bool ended = false;
    // Queued before Run, because Run returns only when the program ends. The click on the close
    // face has to happen within its loop.
    hl.Push([&] {
        Approach(230, 10);
        Click(230, 10);
    });
    hl.Push([&] { ADD_FAILURE() << "the loop must have ended"; });
    Application->Run();
    ended = Application->Terminated();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(win->Visible);
}

TEST_F(Recorder, AboutBoxIsModalAndOpensTheChatLink) {
    // Set by the first step, since the window can only be found once the box is open. The later
    // steps and the checks after the box use the same pointer.
    THeadlessWindow* about = nullptr;
    TBitmap firstFrame;
    hl.Push([&] {
        about = hl.FindWindow("关于");
        // A failed ASSERT in a lambda leaves only the lambda, not the test. The pointer is
        // therefore checked again after the click before anything relies on it.
        ASSERT_NE(about, nullptr);
        EXPECT_TRUE(about->Visible);
        EXPECT_FALSE(win->Enabled);
        EXPECT_EQ(about->Params.Kind, TWindowKind::wkDialog);
        EXPECT_EQ(about->Params.ClientWidth, 249);
        EXPECT_EQ(about->Params.ClientHeight, 76);
        EXPECT_EQ(about->Left, (320 - 249) / 2);
        // A copy of the first picture, kept so that the second opening can be compared with it at
        // two points and in width.
        firstFrame = about->Frame;
        hl.Click(about, 120, 33);  // the contact line
    });
    // Click returns only when the box has closed, so the step that closes it must be queued
    // beforehand; this one runs after the contact line was clicked.
    hl.Push([&] { hl.RequestClose(about); });
    Click(60, 20);  // the title area
    ASSERT_NE(about, nullptr);
    ASSERT_EQ(hl.ShellOpened.size(), 1u);
    EXPECT_EQ(hl.ShellOpened[0], kChatLink);
    EXPECT_EQ(hl.ShellOwners[0], about);
    EXPECT_FALSE(about->Visible);
    EXPECT_TRUE(win->Enabled);

    // Again, with no messenger: the failure is swallowed and the box stays open.
    hl.ShellOpenFails = true;
    bool openAfterFailure = false;
    bool sameContent = false;
    hl.Push([&] {
        sameContent = about->Frame.Width() == firstFrame.Width() &&
                      about->Frame.Pixel(10, 10) == firstFrame.Pixel(10, 10) &&
                      about->Frame.Pixel(200, 70) == firstFrame.Pixel(200, 70);
        hl.Click(about, 120, 33);
        // Both have to hold after the failed attempt: the box is still visible and its modal loop
        // still runs.
        openAfterFailure = about->Visible && Form2->Modal();
    });
    hl.Push([&] { hl.RequestClose(about); });
    Click(60, 20);
    EXPECT_TRUE(sameContent);
    EXPECT_TRUE(openAfterFailure);
    // The failed attempt is counted too, so 2 shows that the second click did try to open the
    // link.
    EXPECT_EQ(hl.ShellOpened.size(), 2u);
    EXPECT_TRUE(hl.Boxes.empty()) << "no message of this program";
}

TEST_F(Recorder, AboutBoxContent) {
    struct Case {
        TLabel* label;
        int left, top, width, height;
        const char* caption;
        int fontHeight;
        bool bold, underline;
    } cases[] = {
        {Form2->Label10, 89, 8, 160, 19, "Meva Screen Video 1.0", 13, true, false},
        {Form2->Label12, 89, 56, 156, 13, "Meva Software Corporation", 11, false, false},
        {Form2->Label13, 89, 27, 97, 13, "QQ:5802714693", 11, false, true},
        {Form2->Label14, 89, 42, 127, 13, "Email:msv@meva.cn", 11, false, false},
    };
    for (const Case& c : cases) {
        // The positions in the table count from Panel4, the parent of all four labels, and not
        // from the window's corner.
        EXPECT_EQ(c.label->Parent(), Form2->Panel4);
        EXPECT_EQ(c.label->Left, c.left);
        EXPECT_EQ(c.label->Top, c.top);
        EXPECT_EQ(c.label->Width, c.width);
        EXPECT_EQ(c.label->Height, c.height);
        EXPECT_EQ(c.label->Caption, c.caption);
        EXPECT_EQ(c.label->EffectiveFont().Name, "MS Sans Serif");
        EXPECT_EQ(c.label->EffectiveFont().Height, c.fontHeight);
        EXPECT_EQ(c.label->EffectiveFont().Bold, c.bold);
        EXPECT_EQ(c.label->EffectiveFont().Underline, c.underline);
        EXPECT_EQ(c.label->Alignment, TAlignment::taLeftJustify);
    }
    EXPECT_EQ(Form2->Label13->Cursor, TCursor::crHandPoint);
    EXPECT_EQ(Form2->Image2->Picture.Width(), 79);
    EXPECT_EQ(Form2->Image2->Picture.Height(), 73);
    EXPECT_EQ(Form2->Caption(), "关于");
}

// The steps run in nested loops: the first, in the About box, opens the hot key box; the second
// answers that one; the third closes the About box. The owner must be the About box, as the main
// window beneath it is disabled.
TEST_F(Recorder, HotKeyBoxOpensOverTheAboutBox) {
    THeadlessWindow* about = nullptr;
    hl.Push([&] {
        about = hl.FindWindow("关于");
        hl.PressHotKey(1, 0x77);
    });
    hl.Push([&] { hl.AnswerBox(); });
    hl.Push([&] { hl.RequestClose(about); });
    Click(60, 20);
    ASSERT_EQ(hl.Boxes.size(), 1u);
    EXPECT_EQ(hl.Boxes[0].Text, "ALTF8");
    EXPECT_EQ(hl.Boxes[0].Owner, about);
}

// A box that opens while the left button is held over a face takes the rest
// of that click: the release, while the box is up or after it has gone, does
// not click the face the press began on; nor does a press or release that
// reaches the window while the box is up. A new click after the box works.
TEST_F(Recorder, ABoxTakesTheClickThatWasUnderWay) {
    // The three ways differ in where the press and the release fall: pressed before the box and
    // released during it, pressed before and released after, or both while it is up.
    enum class When { WhileTheBoxIsUp, AfterTheBox, PressAndReleaseUnderTheBox };
    for (When when : {When::WhileTheBoxIsUp, When::AfterTheBox, When::PressAndReleaseUnderTheBox}) {
        SCOPED_TRACE(static_cast<int>(when));
        // 128 lies in the level 2 range (117 to 135) and also on its picture (120 to 142), so the
        // press that follows meets the face itself. The rounds share one window: each must leave
        // level three chosen, or Image13 would cover the button in the next.
        Approach(128, 70);
        ASSERT_TRUE(Form1->Image8->Visible);
        if (when != When::PressAndReleaseUnderTheBox) {
            ASSERT_TRUE(hl.Press(win, 128, 70));
        }
        hl.Push([&] {
            if (when == When::WhileTheBoxIsUp) {
                hl.Release(win, 128, 70);
            } else if (when == When::PressAndReleaseUnderTheBox) {
                // As a desktop may deliver them to the disabled window beneath.
                win->Events->NativeMouseDown(TMouseButton::mbLeft, ssLeft, 128, 70);
                win->Events->NativeMouseUp(TMouseButton::mbLeft, 0, 128, 70);
            }
            hl.AnswerBox();
        });
        // Returns only after the pushed step has answered the box, so the release on the next line
        // comes after the box has gone.
        ASSERT_TRUE(hl.PressHotKey(1, 0x77));
        if (when == When::AfterTheBox) hl.Release(win, 128, 70);
        EXPECT_EQ(Quality, 15);
        EXPECT_TRUE(Form1->Image14->Visible);
        EXPECT_FALSE(Form1->Image13->Visible);
        EXPECT_EQ(Form1->Label1->Caption, "清晰");
        // The press had captured the mouse. If the box did not end that capture, the next moves
        // and releases would still go to the old click.
        EXPECT_FALSE(win->Captured);
    }
    Approach(128, 70);
    Click(128, 70);
    EXPECT_EQ(Quality, 7) << "a click after the box chooses level 2";
}

}  // namespace
