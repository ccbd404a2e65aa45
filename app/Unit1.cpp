#include "Unit1.h"

#include <exception>

#include "Unit2.h"
#include "capture.h"
#include "datetime.h"
#include "dialogs.h"
#include "recfolder.h"
#include "screen.h"
#include "skin.h"

using namespace vcl;

// The encoder writes into FileStream, so it must be deleted before the stream. Image2Click creates
// both and Image4Click deletes them.
TMpeg* Mpeg = nullptr;
TStream* FileStream = nullptr;
std::int32_t Recording = 0;
std::int32_t Quality = 0;
std::int32_t HotKeyId = 0;
std::int32_t DragX = 0;
std::int32_t DragY = 0;
TForm1* Form1 = nullptr;

// Clears the pointers without deleting what they point to, so the form and a recording must be
// gone before. Quality stays 0 until FormCreate sets it.
void ResetUnit1() {
    Mpeg = nullptr;
    FileStream = nullptr;
    Recording = 0;
    Quality = 0;
    HotKeyId = 0;
    DragX = 0;
    DragY = 0;
    Form1 = nullptr;
}

namespace {

constexpr unsigned kModAlt = 1;
constexpr unsigned kVkF8 = 0x77;

TImage* NewImage(TForm1* form, const char* name, int left, int top, int width, int height, bool visible,
                 TCursor cursor = TCursor::crDefault, const char* hint = "") {
    auto* image = new TImage(form);
    image->SetParent(form);
    image->SetBounds(left, top, width, height);
    image->Picture = SkinPicture(name);
    image->Visible = visible;
    image->Cursor = cursor;
    image->Hint = hint;
    return image;
}

TLabel* NewLabel(TForm1* form, int left, int top, int width, int height, const char* caption, TColor color,
                 TCursor cursor, const char* hint) {
    auto* label = new TLabel(form);
    label->SetParent(form);
    label->SetBounds(left, top, width, height);
    label->Caption = caption;
    label->Transparent = true;
    label->ParentFont = false;
    // The form's font replaces the label's as a whole, so the colour must be set after it or it
    // would be lost.
    label->Font = form->Font;
    label->Font.Color = color;
    label->Cursor = cursor;
    label->Hint = hint;
    return label;
}

// Where each face shows while the cursor moves over the background; bounds inclusive.
struct THoverRange {
    int X0, X1, Y0, Y1;
    bool Contains(int x, int y) const { return x >= X0 && x <= X1 && y >= Y0 && y <= Y1; }
};
constexpr THoverRange kMinimizeRange{201, 219, 8, 19};
constexpr THoverRange kCloseRange{225, 243, 8, 19};
// In the order of levels 1 to 5, as Image1MouseMove pairs them with the faces by index. The ranges
// leave gaps: at x = 115 or 116 no level face shows.
constexpr THoverRange kLevelRanges[5] = {
    {96, 114, 60, 79}, {117, 135, 60, 79}, {144, 165, 60, 79}, {168, 189, 60, 79}, {192, 213, 60, 79}};
constexpr THoverRange kStartStopRange{40, 77, 45, 84};

std::vector<TMpegRect> MpegRects(const std::vector<TRect>& rects) {
    std::vector<TMpegRect> out;
    out.reserve(rects.size());
    for (const TRect& r : rects) out.push_back({r.Left, r.Top, r.Right, r.Bottom});
    return out;
}

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
    BorderStyle = TFormBorderStyle::bsNone;
    ClientWidth = 250;
    ClientHeight = 120;
    SetCaption("Meva Screen Video 1.0");
    Color = clBtnFace;
    Font.Name = "宋体";
    Font.Charset = 134;
    Font.Height = 12;
    Position = TPosition::poDesktopCenter;

    const TCursor hand = TCursor::crHandPoint;
    // Covers the whole 250 x 120 client area, and its top-left corner is the form's, so its mouse
    // coordinates are also those of the client area.
    Image1 = NewImage(this, "Image1", 0, 0, 250, 120, true);
    Label6 = NewLabel(this, 28, 14, 149, 17, "", clWhite, hand, "MevaSoft");
    Timer1 = new TTimer(this);
    Timer1->SetInterval(250);
    Image2 = NewImage(this, "Image2", 43, 44, 38, 40, false, hand, "开始录像");
    Image3 = NewImage(this, "Image3", 43, 44, 38, 40, false);
    Image4 = NewImage(this, "Image4", 43, 44, 38, 40, false, TCursor::crDefault, "停止录像");
    Image5 = NewImage(this, "Image5", 200, 7, 20, 13, false, TCursor::crDefault, "最小化");
    Image6 = NewImage(this, "Image6", 224, 2, 20, 20, false, TCursor::crDefault, "关闭");
    Image7 = NewImage(this, "Image7", 96, 59, 23, 23, false, hand, "超高清");
    Image8 = NewImage(this, "Image8", 120, 59, 23, 23, false, hand, "高清");
    Image9 = NewImage(this, "Image9", 144, 59, 23, 23, false, hand, "清晰");
    Image10 = NewImage(this, "Image10", 168, 59, 23, 23, false, hand, "低清");
    Image11 = NewImage(this, "Image11", 192, 59, 23, 23, false, hand, "超低清");
    Label1 = NewLabel(this, 130, 43, 50, 12, "清晰", clWhite, TCursor::crDefault, "");
    Label1->Alignment = TAlignment::taCenter;
    Image12 = NewImage(this, "Image12", 96, 59, 23, 23, false);
    Image13 = NewImage(this, "Image13", 120, 59, 23, 23, false);
    // Level 3 is selected at start without a call to SelectLevel, so this mark, the caption of
    // Label1 and the Quality of 15 in FormCreate must agree.
    Image14 = NewImage(this, "Image14", 144, 59, 23, 23, true);
    Image15 = NewImage(this, "Image15", 168, 59, 23, 23, false);
    Image16 = NewImage(this, "Image16", 192, 59, 23, 23, false);
    Label2 = NewLabel(this, 7, 102, 48, 16, "定制", clLime, hand, "");
    Label2->Alignment = TAlignment::taCenter;

    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
    OnEndSession = [this](TObject* s) { return FormEndSession(s); };
    OnHotKey = [this](int id, std::uint32_t lParam) { WMHotKey(id, lParam); };
    Image1->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        Image1MouseDown(s, b, sh, x, y);
    };
    Image1->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) { Image1MouseMove(s, sh, x, y); };
    Image3->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) { Image3MouseMove(s, sh, x, y); };
    Label6->OnClick = [this](TObject* s) { Label6Click(s); };
    Image2->OnClick = [this](TObject* s) { Image2Click(s); };
    Image4->OnClick = [this](TObject* s) { Image4Click(s); };
    Image5->OnClick = [this](TObject* s) { Image5Click(s); };
    Image6->OnClick = [this](TObject* s) { Image6Click(s); };
    Image7->OnClick = [this](TObject* s) { Image7Click(s); };
    Image8->OnClick = [this](TObject* s) { Image8Click(s); };
    Image9->OnClick = [this](TObject* s) { Image9Click(s); };
    Image10->OnClick = [this](TObject* s) { Image10Click(s); };
    Image11->OnClick = [this](TObject* s) { Image11Click(s); };
    Label2->OnClick = [this](TObject* s) { Label2Click(s); };
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
}

TForm1::~TForm1() {
    // The program ends with a recording still open: keep what it holds.
    if (Mpeg || FileStream) {
        try {
            Image4Click(this);
        } catch (const std::exception&) {
        }
    }
    SetCaptureEnded(nullptr);
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::FormCreate(TObject*) {
    HotKeyId = static_cast<std::int32_t>(static_cast<std::uint16_t>(Backend().GlobalAddAtom("MyHotKey")) - 0xC000);
    Handle()->RegisterHotKey(HotKeyId, kModAlt, kVkF8);  // held by another program: no hot key
    Quality = 15;
    Recording = 0;
    SetCaptureEnded([this](const std::string& why) { CaptureEnded(why); });
}

void TForm1::CaptureEnded(const std::string& why) {
    // The desktop stopped sharing the screen: the recording ends as Stop ends
    // it, with a file that is complete, and one box says why (the error box
    // of an uncaught exception).
    if (!Recording) return;
    std::string name;
    if (auto* file = dynamic_cast<TFileStream*>(FileStream)) name = file->FileName();
    Image4Click(this);
    // The desktop often ends the cast because the whole session ends:
    // until the box is read, that end still names the completed file.
    FEndedRecording = name;
    struct TRead {
        std::string& name;
        ~TRead() { name.clear(); }
    } read{FEndedRecording};
    Application->HandleException(Exception(why + "\rThe recording was stopped; its file is complete."));
}

void TForm1::FormClose(TObject*, TCloseAction&) {
    // Closing during a recording ends it first, so that the file is complete.
    if (Recording) Image4Click(this);
}

// Returns the name of the file it completed, or an empty string when there is none to report. If
// the stop fails, its exception leaves here and no name is returned.
std::string TForm1::FormEndSession(TObject*) {
    // Logout, shutdown or a lost display: the file is completed as Stop does,
    // since the process may end right after.
    if (!Recording && !Mpeg && !FileStream) return FEndedRecording;
    // The name must be read before Image4Click, which deletes the stream. It stays empty if there
    // is no stream or it is not a TFileStream.
    std::string name;
    if (auto* file = dynamic_cast<TFileStream*>(FileStream)) name = file->FileName();
    Image4Click(this);
    return name;
}

// The low word of lParam holds the modifiers and the high word the key, so Alt+F8 arrives as
// 0x00770001. Another modifier held as well changes the low word and the message is ignored.
void TForm1::WMHotKey(int, std::uint32_t lParam) {
    if ((lParam & 0xFFFF) != kModAlt || (lParam >> 16) != kVkF8) return;
    ShowMessage("ALTF8");
    SetVisible(true);
    // Visible alone leaves a minimised window on the taskbar; bring it back.
    if (Handle()->IsMinimized()) Application->Restore();
    BringToFront();
}

void TForm1::Image1MouseDown(TObject*, TMouseButton, TShiftState, int X, int Y) {
    DragX = X;
    DragY = Y;
}

void TForm1::Image1MouseMove(TObject*, TShiftState Shift, int X, int Y) {
    if (Shift & ssLeft) {
        // X and Y are relative to the window, which moves along, so the grab point stays the
        // reference and is not updated. Pressed at (50, 20) and moved to (53, 18), the window goes
        // 3 right and 2 up, which puts the grab point under the cursor again.
        SetLeft(Left() + X - DragX);
        SetTop(Top() + Y - DragY);
    }
    Image5->Visible = kMinimizeRange.Contains(X, Y);
    Image6->Visible = kCloseRange.Contains(X, Y);
    TImage* levels[5] = {Image7, Image8, Image9, Image10, Image11};
    for (int i = 0; i < 5; ++i) levels[i]->Visible = kLevelRanges[i].Contains(X, Y);
    if (Recording == 0) Image2->Visible = kStartStopRange.Contains(X, Y);
    if (Recording == 1) Image4->Visible = kStartStopRange.Contains(X, Y);
}

// Image3 lies on the start/stop spot during a recording and takes the mouse moves there from the
// background, so it has to bring up the stop face itself. Image1MouseMove hides that face again
// once the cursor is outside the range.
void TForm1::Image3MouseMove(TObject*, TShiftState, int, int) { Image4->Visible = true; }

void TForm1::Image2Click(TObject*) {
    // A source that must ask first asks now; a refusal leaves everything idle.
    try {
        Backend().Capture().Open();
    } catch (const ECaptureAbandoned&) {
        return;  // the program is ending while the desktop still asks
    }
    Recording = 1;
    Image3->Visible = true;
    Mpeg = nullptr;
    FileStream = nullptr;
    std::string fileName = RecordingFolder() + FormatDateTime("yyyymmddhhnnsszzz", Now()) + ".mpg";
    Mpeg = new TMpeg;
    // The screen frame's rectangles hold every change: the source's reports
    // and what its own rereading of the screen, band by band, finds.
    Mpeg->SetRowCompare(false);
    FScreen.Reset();  // a new stream: its first picture is the whole screen
    FScaled.Reset();
    FileStream = Backend().CreateFileStream(fileName).release();
    // A screen beyond what MPEG-1 codes is recorded scaled down to fit, from
    // the grab kept without the cursor.
    const int width = ScreenMetric(TScreenMetric::smCxScreen), height = ScreenMetric(TScreenMetric::smCyScreen);
    const TPictureSize picture = RecordedSize(width, height);
    FScreen.SetPictureKept(picture == TPictureSize{width, height});
    Mpeg->Init(picture.Width, picture.Height, Quality, 1, FileStream);
    Timer1->SetEnabled(true);
    Application->Minimize();
}

// Works in whatever state the recording is, since each pointer is checked first. A failure does
// not cut the clean-up short: the first one is kept, the remaining steps still run, and it is
// rethrown at the end.
void TForm1::Image4Click(TObject*) {
    Recording = 0;
    Image2->Visible = false;
    Image3->Visible = false;
    Image4->Visible = false;
    // The timer goes first: if writing out fails, the error box's loop must not tick on.
    Timer1->SetEnabled(false);
    std::exception_ptr failure;
    if (Mpeg) {
        TMpeg* encoder = Mpeg;
        // Cleared before the delete, so that a later call, such as the destructor's, cannot delete
        // the same encoder again even if this one raises.
        Mpeg = nullptr;
        try {
            delete encoder;  // writes out the pending bytes
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (FileStream) {
        TStream* file = FileStream;
        FileStream = nullptr;
        delete file;
    }
    // The file is complete before the source is let go: at the end of a
    // session (a lost display) closing the source may be the step that fails.
    try {
        Backend().Capture().Close();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

void TForm1::Image5Click(TObject*) {
    Application->Minimize();
    // The cursor leaves no move event on a minimised window, so the face would still show when the
    // window comes back.
    Image5->Visible = false;
}

void TForm1::Image6Click(TObject*) { Close(); }

// The level is used as an index without a check and must be 1 to 5. Level 2, for example, sets
// Quality to 7, shows Image13 and hides the other four marks.
void TForm1::SelectLevel(int level) {
    TImage* buttons[5] = {Image7, Image8, Image9, Image10, Image11};
    TImage* selected[5] = {Image12, Image13, Image14, Image15, Image16};
    Quality = kLevelQuality[level - 1];
    for (int i = 0; i < 5; ++i) selected[i]->Visible = i == level - 1;
    // The hint given to each level face in the constructor doubles as the level's displayed name.
    Label1->Caption = buttons[level - 1]->Hint;
}

void TForm1::Image7Click(TObject*) { SelectLevel(1); }
void TForm1::Image8Click(TObject*) { SelectLevel(2); }
void TForm1::Image9Click(TObject*) { SelectLevel(3); }
void TForm1::Image10Click(TObject*) { SelectLevel(4); }
void TForm1::Image11Click(TObject*) { SelectLevel(5); }

void TForm1::Label6Click(TObject*) { Form2->ShowModal(); }

void TForm1::Label2Click(TObject*) {
    MessageDlg("\r您想拥有更多个性化设计！请联系QQ:5802714693", TMsgDlgType::mtInformation);
}

void TForm1::Timer1Timer(TObject*) { CaptureScreen(); }

void TForm1::CaptureScreen() {
    TDC DC = GetScreenDC();
    // Released whether or not the encoder raises.
    struct TRelease {
        TDC dc;
        ~TRelease() { ReleaseScreenDC(dc); }
    } release{DC};

    // The screen is kept from the last tick and read again where it may have
    // changed; the encoder converts those places only.
    FScreen.Grab(DC);
    TCursorImage cursor = CurrentCursor();
    TPoint pos = CurrentCursorPos();
    FScreen.DrawCursor(pos, cursor);
    const TBitmap* picture = FScreen.Picture();
    const std::vector<TRect>* changed = &FScreen.Changed();
    const TBitmap& screen = FScreen.Screen();
    const TPictureSize size = RecordedSize(screen.Width(), screen.Height());
    if (!(size == TPictureSize{screen.Width(), screen.Height()})) {
        // Shrunk where the screen may have changed, the cursor drawn in at
        // its size on that screen. A tick that fails leaves its changes to
        // the next, which scales them again.
        FScaled.Update(screen, FScreen.Changed(), FScreen.AllChanged(), size, pos, cursor);
        picture = FScaled.Picture();
        changed = &FScaled.Changed();
    }
    // The encoder looks again only at the macroblocks those places touch.
    Mpeg->AddFrame(picture, MpegRects(*changed));
    FScreen.Coded();
    Mpeg->AddSkippedFrames(6);
}
