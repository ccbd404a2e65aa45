// The Linux backend against a real X server (run by with-xvfb.sh): windows,
// frames, mouse, hot key, capture, cursor, text, timers, boxes and loops.
// Input comes from xdotool, as a user's would; every wait polls with a limit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "contact.h"
#include "x_desktop.h"

#include <X11/keysym.h>

using namespace vcl;
using namespace e2e;

namespace {

struct Recorder : INativeWindowEvents {
    struct Ev {
        char Kind;  // d u m l c h p
        int A, B, X, Y;
    };
    std::vector<Ev> Log;
    void NativeMouseDown(TMouseButton b, TShiftState s, int x, int y) override {
        Log.push_back({'d', static_cast<int>(b), static_cast<int>(s), x, y});
    }
    void NativeMouseUp(TMouseButton b, TShiftState s, int x, int y) override {
        Log.push_back({'u', static_cast<int>(b), static_cast<int>(s), x, y});
    }
    void NativeMouseMove(TShiftState s, int x, int y) override { Log.push_back({'m', 0, static_cast<int>(s), x, y}); }
    void NativeMouseLeave() override { Log.push_back({'l', 0, 0, 0, 0}); }
    void NativeCloseRequest() override { Log.push_back({'c', 0, 0, 0, 0}); }
    void NativeHotKey(int id, std::uint32_t lParam) override {
        Log.push_back({'h', id, static_cast<int>(lParam), 0, 0});
    }
    void NativePaint() override { Log.push_back({'p', 0, 0, 0, 0}); }
    int Count(char k) const {
        int n = 0;
        for (const Ev& e : Log) n += e.Kind == k;
        return n;
    }
    const Ev* Last(char k) const {
        for (auto it = Log.rbegin(); it != Log.rend(); ++it)
            if (it->Kind == k) return &*it;
        return nullptr;
    }
};

// A frame whose every pixel tells its place: no two neighbours alike.
TBitmap Pattern(int w, int h, std::uint32_t salt) {
    TBitmap bmp(w, h, TPixelFormat::pf32bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixel(x, y, ((x * 7 + salt) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x ^ y) & 0xFF));
    return bmp;
}

TBitmap GrabAll() {
    TPoint s = B().Capture().ScreenSize();
    TBitmap shot(s.X, s.Y, TPixelFormat::pf32bit);
    B().Capture().Grab(shot);
    return shot;
}

// Whether the screen shows pattern at (left, top).
bool ShowsAt(const TBitmap& pattern, int left, int top) {
    TBitmap shot = GrabAll();
    for (int y = 0; y < pattern.Height(); ++y)
        for (int x = 0; x < pattern.Width(); ++x)
            if (shot.Pixel(left + x, top + y) != pattern.Pixel(x, y)) return false;
    return true;
}

struct TestWindow {
    Recorder Events;
    std::unique_ptr<INativeWindow> W;
    TBitmap Frame;
    TestWindow(int left, int top, int w, int h, std::uint32_t salt = 0) : Frame(Pattern(w, h, salt)) {
        TWindowParams p;
        p.Caption = "test";
        p.ClientWidth = w;
        p.ClientHeight = h;
        p.Left = left;
        p.Top = top;
        p.IsMain = true;
        W = B().CreateNativeWindow(p, &Events);
        W->Present(Frame);
        W->Show();
    }
};

}  // namespace

TEST(QtBackend, WithoutADisplaySaysSoInOneLine) {
    const char* old = std::getenv("DISPLAY");
    std::string keep = old ? old : "";
    for (const char* value : {static_cast<const char*>(nullptr), ":", ":987"}) {
        if (value)
            setenv("DISPLAY", value, 1);
        else
            unsetenv("DISPLAY");
        try {
            CreatePlatformBackend(0, nullptr);
            ADD_FAILURE() << "no exception for DISPLAY=" << (value ? value : "(unset)");
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message.find('\n'), std::string::npos);
            EXPECT_NE(e.Message.find("display"), std::string::npos) << e.Message;
        }
    }
    setenv("DISPLAY", keep.c_str(), 1);
}

TEST(QtBackend, ScreenSizeIsTheServersScreen) {
    const char* size = std::getenv("XVFB_SIZE");
    ASSERT_NE(size, nullptr) << "run under with-xvfb.sh";
    TPoint s = B().Capture().ScreenSize();
    EXPECT_EQ(std::to_string(s.X) + "x" + std::to_string(s.Y), size);
    // Windows are centred on the screen that is recorded.
    TPoint d = B().DesktopSize();
    EXPECT_EQ(d.X, s.X);
    EXPECT_EQ(d.Y, s.Y);
}

// Present puts the frame's pixels on the screen unchanged, at the client
// position given; the grab reads them back exactly (24-bit server).
TEST(QtBackend, PresentedFrameIsGrabbedBackExactlyAndFollowsMoves) {
    TestWindow win(100, 50, 250, 120, 3);
    ASSERT_TRUE(RunUntil([&] { return ShowsAt(win.Frame, 100, 50); }));
    EXPECT_GE(win.Events.Count('p'), 1);

    win.W->Move(333, 211);
    ASSERT_TRUE(RunUntil([&] { return ShowsAt(win.Frame, 333, 211); }));

    // A new frame replaces the old one.
    TBitmap next = Pattern(250, 120, 77);
    win.W->Present(next);
    EXPECT_TRUE(RunUntil([&] { return ShowsAt(next, 333, 211); }));

    // Minimising takes it off the screen; Restore brings it back.
    win.W->Minimize();
    EXPECT_TRUE(win.W->IsMinimized());
    EXPECT_TRUE(RunUntil([&] { return !ShowsAt(next, 333, 211); }));
    win.W->Restore();
    EXPECT_FALSE(win.W->IsMinimized());
    EXPECT_TRUE(RunUntil([&] { return ShowsAt(next, 333, 211); }));
    win.W->Hide();
    EXPECT_TRUE(RunUntil([&] { return !ShowsAt(next, 333, 211); }));
}

TEST(QtBackend, GrabFillsEveryPixelOfTheScreen) {
    // Two windows at the far corners: the grab covers the whole screen and
    // keeps rows apart (a wrong stride shifts the bottom one).
    TPoint s = B().Capture().ScreenSize();
    TestWindow a(0, 0, 64, 48, 1);
    TestWindow b(s.X - 64, s.Y - 48, 64, 48, 2);
    EXPECT_TRUE(RunUntil([&] { return ShowsAt(a.Frame, 0, 0) && ShowsAt(b.Frame, s.X - 64, s.Y - 48); }));
}

TEST(QtBackend, MouseEventsCarryClientPositionsAndButtons) {
    TestWindow win(200, 100, 250, 120);
    ASSERT_TRUE(RunUntil([&] { return ShowsAt(win.Frame, 200, 100); }));
    Recorder& ev = win.Events;

    Sh("xdotool mousemove 260 130");
    ASSERT_TRUE(RunUntil([&] { auto* m = ev.Last('m'); return m && m->X == 60 && m->Y == 30; }));
    EXPECT_EQ(ev.Last('m')->B & (ssLeft | ssRight | ssMiddle), 0);

    Sh("xdotool mousedown 1");
    ASSERT_TRUE(RunUntil([&] { return ev.Count('d') == 1; }));
    EXPECT_EQ(ev.Last('d')->A, static_cast<int>(TMouseButton::mbLeft));
    EXPECT_TRUE(ev.Last('d')->B & ssLeft);
    EXPECT_EQ(ev.Last('d')->X, 60);
    EXPECT_EQ(ev.Last('d')->Y, 30);

    // With the button held the moves keep coming, outside the window too.
    win.W->SetMouseCapture(true);
    Sh("xdotool mousemove 150 80");
    ASSERT_TRUE(RunUntil([&] { auto* m = ev.Last('m'); return m && m->X == -50 && m->Y == -20; }));
    EXPECT_TRUE(ev.Last('m')->B & ssLeft);

    Sh("xdotool mouseup 1");
    ASSERT_TRUE(RunUntil([&] { return ev.Count('u') == 1; }));
    win.W->SetMouseCapture(false);
    EXPECT_EQ(ev.Last('u')->A, static_cast<int>(TMouseButton::mbLeft));
    EXPECT_FALSE(ev.Last('u')->B & ssLeft);

    Sh("xdotool mousemove 300 150 click 3");
    ASSERT_TRUE(RunUntil([&] { return ev.Count('u') == 2; }));
    EXPECT_EQ(ev.Last('d')->A, static_cast<int>(TMouseButton::mbRight));
    EXPECT_TRUE(ev.Last('d')->B & ssRight);
    EXPECT_EQ(ev.Last('d')->X, 100);

    int leaves = ev.Count('l');
    Sh("xdotool mousemove 700 600");
    EXPECT_TRUE(RunUntil([&] { return ev.Count('l') > leaves; }));

    // A disabled window takes no input.
    win.W->SetEnabled(false);
    int downs = ev.Count('d');
    Sh("xdotool mousemove 260 130 click 1");
    RunUntil([] { return false; }, 200);
    EXPECT_EQ(ev.Count('d'), downs);
    win.W->SetEnabled(true);
    Sh("xdotool click 1");
    EXPECT_TRUE(RunUntil([&] { return ev.Count('d') == downs + 1; }));
    Sh("xdotool mousemove 700 600");
}

TEST(QtBackend, CursorImageAndPosition) {
    Sh("xdotool mousemove 321 123");
    TPoint p = B().Capture().CursorPos();
    EXPECT_EQ(p.X, 321);
    EXPECT_EQ(p.Y, 123);

    // Over our window with the hand cursor set, XFixes reports that cursor.
    TestWindow win(300, 100, 100, 60);
    win.W->SetCursor(TCursor::crHandPoint);
    ASSERT_TRUE(RunUntil([&] { return ShowsAt(win.Frame, 300, 100); }));
    Sh("xdotool mousemove 700 600");
    TCursorImage root = B().Capture().CursorImage();
    Sh("xdotool mousemove 330 120");
    ASSERT_TRUE(RunUntil([&] { return win.Events.Count('m') > 0; }));
    TCursorImage hand;
    ASSERT_TRUE(RunUntil([&] {
        hand = B().Capture().CursorImage();
        return hand.Argb != root.Argb;
    })) << "the cursor image did not change over the window: " << root.Width << "x" << root.Height << " "
        << hand.Width << "x" << hand.Height;
    ASSERT_TRUE(hand.Visible);
    ASSERT_GT(hand.Width, 0);
    ASSERT_EQ(hand.Argb.size(), static_cast<size_t>(hand.Width) * hand.Height);
    EXPECT_GE(hand.HotX, 0);
    EXPECT_LT(hand.HotX, hand.Width);
    int opaque = 0;
    for (std::uint32_t px : hand.Argb) {
        unsigned a = px >> 24;
        // Premultiplied: no channel above its alpha.
        EXPECT_LE((px >> 16) & 0xFF, a);
        EXPECT_LE((px >> 8) & 0xFF, a);
        EXPECT_LE(px & 0xFF, a);
        opaque += a == 255;
    }
    EXPECT_GT(opaque, 10);
    Sh("xdotool mousemove 700 600");
}

TEST(QtBackend, HotKeyAltF8IsDeliveredWithItsLParam) {
    TestWindow win(10, 10, 50, 50);
    ASSERT_TRUE(win.W->RegisterHotKey(42, 1, 0x77));
    Recorder& ev = win.Events;
    // Alt+Shift+F8 is another key; the plain Alt+F8 after it must be the only one.
    Sh("xdotool key alt+shift+F8 alt+F8");
    ASSERT_TRUE(RunUntil([&] { return ev.Count('h') >= 1; }));
    RunUntil([] { return false; }, 100);
    ASSERT_EQ(ev.Count('h'), 1);
    EXPECT_EQ(ev.Last('h')->A, 42);
    EXPECT_EQ(static_cast<std::uint32_t>(ev.Last('h')->B), 1u | (0x77u << 16));

    // NumLock on: still Alt+F8.
    Sh("xdotool key Num_Lock alt+F8 Num_Lock");
    EXPECT_TRUE(RunUntil([&] { return ev.Count('h') == 2; }));
}

TEST(QtBackend, HotKeyHeldByAnotherClientIsRefusedWithoutHarm) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode f8 = XKeysymToKeycode(other, XK_F8);
    XGrabKey(other, f8, Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    {
        TestWindow win(10, 10, 50, 50);
        EXPECT_FALSE(win.W->RegisterHotKey(1, 1, 0x77));
        // The backend keeps working after the refused grab.
        EXPECT_TRUE(RunUntil([&] { return ShowsAt(win.Frame, 10, 10); }));
    }
    XCloseDisplay(other);  // its grab goes with it
    TestWindow win(10, 10, 50, 50);
    EXPECT_TRUE(win.W->RegisterHotKey(1, 1, 0x77));
    Sh("xdotool key alt+F8");
    EXPECT_TRUE(RunUntil([&] { return win.Events.Count('h') == 1; }));
}

// Boxes are modal and run a nested loop in which timers go on ticking.
TEST(QtBackend, MessageBoxesRunANestedLoopWithTicks) {
    struct Case {
        TMsgBoxKind Kind;
        const char* Caption;
        const char* WantTitle;
        QMessageBox::Icon WantIcon;
    };
    const Case cases[] = {
        {TMsgBoxKind::mbPlain, "MevaScreenVideo1.0", "MevaScreenVideo1.0", QMessageBox::NoIcon},
        {TMsgBoxKind::mbInformation, "ignored", "Information", QMessageBox::Information},
        {TMsgBoxKind::mbError, "MevaScreenVideo1.0", "MevaScreenVideo1.0", QMessageBox::Critical},
    };
    for (const Case& c : cases) {
        int ticks = 0;
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int id = B().StartTimer(10, [&] {
            ++ticks;
            if (ticks == 5) {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) return;
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                box->accept();
            }
        });
        B().MessageBox(nullptr, "\r您想拥有更多个性化设计！", c.Caption, c.Kind);
        B().StopTimer(id);
        EXPECT_GE(ticks, 5);
        EXPECT_EQ(title.toStdString(), c.WantTitle);
        EXPECT_EQ(icon, c.WantIcon);
        // The leading CR is an empty first line.
        EXPECT_EQ(text.toStdString(), "\n您想拥有更多个性化设计！");
    }
}

TEST(QtBackend, LoopsNestAndExitLoopEndsTheInnermost) {
    std::vector<std::string> order;
    int step = 0;
    int id = B().StartTimer(5, [&] {
        ++step;
        if (step == 1) {
            order.push_back("inner begins");
            B().RunLoop();
            order.push_back("inner ended");
        } else if (step == 3) {
            B().ExitLoop();
        } else if (step == 5) {
            B().ExitLoop();
        }
    });
    B().RunLoop();
    B().StopTimer(id);
    EXPECT_EQ(order, (std::vector<std::string>{"inner begins", "inner ended"}));
    EXPECT_EQ(step, 5);
}

TEST(QtBackend, StopTimerInsideItsOwnTickEndsIt) {
    int ticks = 0, id = 0;
    id = B().StartTimer(5, [&] {
        if (++ticks == 2) B().StopTimer(id);
    });
    RunUntil([] { return false; }, 150);
    EXPECT_EQ(ticks, 2);
}

namespace {
int InkIn(const TBitmap& b, const TRect& r) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) n += b.Pixel(x, y) != 0;
    return n;
}
TBitmap Glyphs(const std::string& text, const TFontSpec& f, TRect box, TPixelFormat format = TPixelFormat::pf32bit) {
    TBitmap b(80, 30, format);
    B().DrawText(b, box, text, f, TAlignment::taLeftJustify);
    return b;
}
}  // namespace

TEST(QtBackend, DrawTextDrawsChineseGlyphsInsideTheBoxOnly) {
    TFontSpec song{"宋体", 12, false, false, 0xFFFFFF, 134};
    TRect box{10, 5, 60, 17};
    TBitmap a = Glyphs("清", song, box), b = Glyphs("晰", song, box);
    EXPECT_GT(InkIn(a, box), 20);
    EXPECT_EQ(InkIn(a, {0, 0, 80, 30}), InkIn(a, box)) << "ink outside the box";
    // A missing glyph draws the same empty box for both characters.
    bool differ = false;
    for (int y = 0; y < 30 && !differ; ++y)
        for (int x = 0; x < 80 && !differ; ++x) differ = a.Pixel(x, y) != b.Pixel(x, y);
    EXPECT_TRUE(differ) << "two Chinese characters drew alike: no CJK face";

    // The font's pixel height is honoured: 24 px glyphs are taller than 12 px ones.
    auto rows = [](const TBitmap& bmp) {
        int top = -1, bottom = -1;
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x)
                if (bmp.Pixel(x, y)) {
                    if (top < 0) top = y;
                    bottom = y;
                }
        return bottom - top + 1;
    };
    TFontSpec big = song;
    big.Height = 24;
    int h12 = rows(a), h24 = rows(Glyphs("清", big, {0, 0, 80, 30}));
    EXPECT_GE(h12, 8);
    EXPECT_LE(h12, 13);
    EXPECT_GE(h24, 2 * h12 - 4);

    // Clipped to a box smaller than the text; only glyphs drawn (colour given).
    TFontSpec sans{"MS Sans Serif", 11, true, true, 0x00FF00, 0};
    TBitmap c = Glyphs("Meva Screen Video 1.0", sans, {5, 5, 25, 12}, TPixelFormat::pf24bit);
    EXPECT_GT(InkIn(c, {5, 5, 25, 12}), 5);
    EXPECT_EQ(InkIn(c, {0, 0, 80, 30}), InkIn(c, {5, 5, 25, 12}));
    bool onlyGreen = true;
    for (int y = 5; y < 12; ++y)
        for (int x = 5; x < 25; ++x) onlyGreen &= (c.Pixel(x, y) & 0xFF00FF) == 0;
    EXPECT_TRUE(onlyGreen);

    // Centred text sits further right than left-aligned text.
    TBitmap l(80, 30), m(80, 30);
    B().DrawText(l, {0, 0, 80, 30}, "定制", song, TAlignment::taLeftJustify);
    B().DrawText(m, {0, 0, 80, 30}, "定制", song, TAlignment::taCenter);
    auto left = [](const TBitmap& bmp) {
        for (int x = 0; x < bmp.Width(); ++x)
            for (int y = 0; y < bmp.Height(); ++y)
                if (bmp.Pixel(x, y)) return x;
        return -1;
    };
    EXPECT_LE(left(l), 1);
    EXPECT_GE(left(m), 20);
}

TEST(QtBackend, AtomsAreAProcessTableFromC000) {
    std::uint16_t a = B().GlobalAddAtom("MyHotKey");
    EXPECT_GE(a, 0xC000);
    EXPECT_EQ(B().GlobalAddAtom("myhotkey"), a);  // names are case-blind
    std::uint16_t b = B().GlobalAddAtom("Other");
    EXPECT_EQ(b, a + 1);
}

TEST(QtBackend, ExeNameAndLocalTime) {
    std::string exe = B().ExeName();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "qt_backend_test");
    EXPECT_EQ(access(exe.c_str(), X_OK), 0);

    // The bounds come from the clock LocalNow reads: time() is glibc's coarse
    // clock, which can still show the last second a few milliseconds into the next.
    auto seconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    std::time_t before = seconds();
    TLocalTime now = B().LocalNow();
    std::time_t after = seconds();
    std::tm t{};
    t.tm_year = now.Year - 1900;
    t.tm_mon = now.Month - 1;
    t.tm_mday = now.Day;
    t.tm_hour = now.Hour;
    t.tm_min = now.Minute;
    t.tm_sec = now.Second;
    t.tm_isdst = -1;
    std::time_t back = std::mktime(&t);
    EXPECT_GE(back, before);
    EXPECT_LE(back, after);
    EXPECT_GE(now.Millisecond, 0);
    EXPECT_LE(now.Millisecond, 999);
}

// The labels are sized for the narrow Windows faces and clip what does not
// fit; the fallback faces must keep the About box's texts and the level
// names whole. Drawn in the label's width and in a wide box, the pixels agree
// only when nothing was cut.
TEST(QtBackend, CaptionsFitTheirLabels) {
    // White on the black of a new bitmap; the colour changes no width.
    const TFontSpec sans{"MS Sans Serif", 11, false, false, 0xFFFFFF, 0};
    TFontSpec bold = sans, underline = sans;
    bold.Height = 13;
    bold.Bold = true;
    underline.Underline = true;
    const TFontSpec song{"宋体", 12, false, false, 0xFFFFFF, 134};
    struct Case {
        std::string Text;
        TFontSpec Font;
        int Width, Height;
        TAlignment Align;
    };
    const Case cases[] = {
        {"Meva Screen Video 1.0", bold, 160, 19, TAlignment::taLeftJustify},
        {"Meva Software Corporation", sans, 156, 13, TAlignment::taLeftJustify},
        {"QQ:5802714693", underline, 97, 13, TAlignment::taLeftJustify},
        {std::string("Email:") + kSupportEmail, sans, 127, 13, TAlignment::taLeftJustify},
        {"超高清", song, 50, 12, TAlignment::taLeftJustify},
        {"超低清", song, 50, 12, TAlignment::taLeftJustify},
        {"定制", song, 48, 16, TAlignment::taLeftJustify},
    };
    for (const Case& c : cases) {
        TBitmap narrow(300, 20), wide(300, 20);
        B().DrawText(narrow, {0, 0, c.Width, c.Height}, c.Text, c.Font, c.Align);
        B().DrawText(wide, {0, 0, 300, c.Height}, c.Text, c.Font, c.Align);
        int cut = 0, ink = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 300; ++x) {
                cut += narrow.Pixel(x, y) != wide.Pixel(x, y);
                ink += wide.Pixel(x, y) != 0;
            }
        EXPECT_GT(ink, 20) << c.Text;
        EXPECT_EQ(cut, 0) << c.Text << " is cut at " << c.Width << " pixels";
    }
}
