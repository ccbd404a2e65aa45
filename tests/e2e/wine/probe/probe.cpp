// msv_win32_probe: runs one backend operation and writes what it saw to a file,
// for the tests under Wine. Usage: msv_win32_probe <command> <output file> [args]
//   text     labels drawn into a grey bitmap (PPM)
//   grab     a window showing a known pattern, then a grab of the whole screen (PPM)
//   cursor   the live cursor over a window, with the arrow and then the hand (text)
//   timers   ticks inside a message box and nested loops (text)
//   file     file streams: create, write, a second create of the same name (text)
//   hotkey   waits for Alt+F8 on a window (text)
//   hint     a tooltip from ShowHint, then HideHint (text)
//   show     a picture in a window at (x, y) until <output file>.quit exists
//   windows  every visible top-level window of the desktop, with its child texts (text)
//   changes  a window changing step by step, each step's GrabChanges against a full grab (text)
//   tick     the program started, Start clicked, its own tick run N times, timed (text)
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "capture.h"
#include "program_ticks.h"
#include "widestr.h"

using namespace vcl;

namespace {

struct Out {
    FILE* f;
    explicit Out(const std::string& name) : f(std::fopen(name.c_str(), "wb")) {}
    ~Out() {
        if (f) std::fclose(f);
    }
};

void WritePpm(const std::string& name, const TBitmap& b) {
    Out o(name);
    std::fprintf(o.f, "P6\n%d %d\n255\n", b.Width(), b.Height());
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            std::uint32_t c = b.Pixel(x, y);
            unsigned char px[3] = {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                   static_cast<unsigned char>(c)};
            std::fwrite(px, 1, 3, o.f);
        }
}

class Events : public INativeWindowEvents {
public:
    std::function<void()> OnPaint;
    std::function<void(int, std::uint32_t)> OnHotKey;
    void NativeMouseDown(TMouseButton, TShiftState, int, int) override {}
    void NativeMouseUp(TMouseButton, TShiftState, int, int) override {}
    void NativeMouseMove(TShiftState, int, int) override {}
    void NativeMouseLeave() override {}
    void NativeCloseRequest() override {}
    void NativeHotKey(int id, std::uint32_t lp) override {
        if (OnHotKey) OnHotKey(id, lp);
    }
    void NativePaint() override {
        if (OnPaint) OnPaint();
    }
};

// A pattern no desktop shows by chance: every pixel differs from its neighbours.
TBitmap Pattern(int w, int h) {
    TBitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, static_cast<std::uint32_t>((x * 37 + y * 11) & 0xFF) << 16 |
                                 static_cast<std::uint32_t>((x * 5 + y * 71) & 0xFF) << 8 |
                                 static_cast<std::uint32_t>((x ^ y) * 3 & 0xFF));
    return b;
}

// A window with its client area at (left, top) on the screen.
std::unique_ptr<INativeWindow> OpenWindow(IBackend& b, Events& ev, int left, int top, int width, int height,
                                          const char* caption = "", bool isMain = true) {
    TWindowParams p;
    p.ClientWidth = width;
    p.ClientHeight = height;
    p.Left = left;
    p.Top = top;
    p.Caption = caption;
    p.IsMain = isMain;
    return b.CreateNativeWindow(p, &ev);
}

// Runs the loop until done() holds, checking every 20 ms, for at most limitMs.
bool LoopUntil(IBackend& b, std::function<bool()> done, int limitMs) {
    int waited = 0;
    bool ok = false;
    int id = b.StartTimer(20, [&] {
        waited += 20;
        if (done()) ok = true;
        if (ok || waited >= limitMs) b.ExitLoop();
    });
    b.RunLoop();
    b.StopTimer(id);
    return ok;
}

// The screen shows pat with its top-left pixel at (x, y), and shows the same
// as at the previous call (nothing is still being drawn). Under load, Wine
// puts what a window drew on the screen some time after the drawing call.
class TScreenWatch {
public:
    explicit TScreenWatch(IBackend& b) : FB(b), FSize(b.Capture().ScreenSize()) {}
    bool Shows(const TBitmap& pat, int x, int y) {
        TBitmap now(FSize.X, FSize.Y);
        FB.Capture().Grab(now);
        bool same = FLast.Width() == now.Width();
        for (int row = 0; same && row < now.Height(); ++row)
            same = std::memcmp(FLast.ScanLine(row), now.ScanLine(row), static_cast<std::size_t>(now.Width()) * 4) == 0;
        bool there = true;
        for (int py = 0; there && py < pat.Height(); ++py)
            for (int px = 0; there && px < pat.Width(); ++px)
                there = x + px < now.Width() && y + py < now.Height() && now.Pixel(x + px, y + py) == pat.Pixel(px, py);
        FLast = std::move(now);
        return same && there;
    }

private:
    IBackend& FB;
    TPoint FSize;
    TBitmap FLast;
};

int Text(IBackend& b, const std::string& out) {
    TBitmap bmp(240, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 240; ++x) bmp.SetPixel(x, y, 0x808080);
    TFontSpec song{"宋体", 12, false, false, 0xFFFFFF, 134};
    TFontSpec sans{"MS Sans Serif", 11, false, false, 0x000000, 0};
    TFontSpec bold{"MS Sans Serif", 13, true, false, 0x0000FF, 0};
    // Each glyph in a box of its own, so the test can compare them.
    b.DrawText(bmp, {0, 0, 20, 20}, "清", song, TAlignment::taLeftJustify);
    b.DrawText(bmp, {20, 0, 40, 20}, "晰", song, TAlignment::taLeftJustify);
    b.DrawText(bmp, {40, 0, 60, 20}, "\xee\x80\x80", song, TAlignment::taLeftJustify);  // U+E000, no glyph
    b.DrawText(bmp, {60, 0, 110, 12}, "清晰", song, TAlignment::taCenter);
    b.DrawText(bmp, {0, 20, 120, 40}, "QQ:5802714693", sans, TAlignment::taLeftJustify);
    // Too long for its box: must stay inside it.
    b.DrawText(bmp, {130, 20, 170, 33}, "Meva Screen Video 1.0", bold, TAlignment::taLeftJustify);
    // Partly outside the bitmap.
    b.DrawText(bmp, {220, 45, 300, 70}, "WWWW", sans, TAlignment::taLeftJustify);
    WritePpm(out, bmp);
    return 0;
}

int Grab(IBackend& b, const std::string& out) {
    TPoint s = b.Capture().ScreenSize();
    Events ev;
    TBitmap pat = Pattern(160, 100);
    auto w = OpenWindow(b, ev, 100, 50, 160, 100);
    bool painted = false;
    ev.OnPaint = [&] {
        w->Present(pat);
        painted = true;
    };
    w->Show();
    w->Present(pat);
    LoopUntil(b, [&] { return painted; }, 5000);
    TScreenWatch watch(b);
    LoopUntil(b, [&] { return watch.Shows(pat, 100, 50); }, 10000);
    TBitmap shot(s.X, s.Y);
    b.Capture().Grab(shot);
    WritePpm(out, shot);
    return 0;
}

// Each step changes a few pixels of a window, or moves it; the kept grab
// brought up to date by GrabChanges must be what a full grab sees.
int Changes(IBackend& b, const std::string& out) {
    const TPoint s = b.Capture().ScreenSize();
    Events ev;
    TBitmap pat = Pattern(160, 100);
    auto w = OpenWindow(b, ev, 100, 50, 160, 100);
    ev.OnPaint = [&] { w->Present(pat); };
    w->Show();
    w->Present(pat);
    TScreenWatch watch(b);
    LoopUntil(b, [&] { return watch.Shows(pat, 100, 50); }, 10000);
    TBitmap kept(s.X, s.Y);
    b.Capture().GrabChanges(kept, {0, 0, s.X, s.Y});
    FILE* f = std::fopen(out.c_str(), "w");
    if (!f) return 1;
    TPoint at{100, 50};
    for (int step = 1; step <= 6; ++step) {
        if (step == 4) {
            w->Move(400, 300);
            at = {400, 300};
        } else {
            for (int x = 0; x < 3 * step; ++x) pat.SetPixel(20 + x, 10 * step, 0xFFFFFF - 0x111111u * step);
            w->Present(pat);
        }
        LoopUntil(b, [&] { return watch.Shows(pat, at.X, at.Y); }, 10000);
        const TScreenChanges c = b.Capture().GrabChanges(kept, {0, 0, s.X, 16});
        TBitmap full(s.X, s.Y);
        b.Capture().Grab(full);
        long long area = 0;
        for (const TRect& r : c.Rects) area += static_cast<long long>(r.Right - r.Left) * (r.Bottom - r.Top);
        int differ = 0;
        for (int y = 0; y < s.Y; ++y)
            for (int x = 0; x < s.X; ++x) differ += kept.Pixel(x, y) != full.Pixel(x, y);
        std::fprintf(f, "step %d all %d area %lld differ %d\n", step, c.All ? 1 : 0, area, differ);
    }
    std::fclose(f);
    return 0;
}

void WriteCursor(FILE* f, const char* name, const TCursorImage& c) {
    std::fprintf(f, "%s %d %d %d %d %d\n", name, c.Visible ? 1 : 0, c.Width, c.Height, c.HotX, c.HotY);
    for (std::size_t i = 0; i < c.Argb.size(); ++i)
        std::fprintf(f, "%08x%c", static_cast<unsigned>(c.Argb[i]), (i + 1) % 16 ? ' ' : '\n');
}

int Cursor(IBackend& b, const std::string& out) {
    Events ev;
    auto w = OpenWindow(b, ev, 300, 200, 200, 200);
    TBitmap pat = Pattern(200, 200);
    ev.OnPaint = [&] { w->Present(pat); };
    w->Show();
    w->BringToFront();
    SetCursorPos(400, 300);
    Out o(out);
    w->SetCursor(TCursor::crDefault);
    // The pointer is over the window and its cursor is the live one.
    LoopUntil(
        b,
        [&] {
            const TPoint p = b.Capture().CursorPos();
            return p.X == 400 && p.Y == 300 && b.Capture().CursorImage().Visible;
        },
        5000);
    TPoint pos = b.Capture().CursorPos();
    std::fprintf(o.f, "pos %d %d\n", pos.X, pos.Y);
    const TCursorImage arrow = b.Capture().CursorImage();
    WriteCursor(o.f, "arrow", arrow);
    w->SetCursor(TCursor::crHandPoint);
    LoopUntil(b, [&] { return b.Capture().CursorImage().Argb != arrow.Argb; }, 5000);
    WriteCursor(o.f, "hand", b.Capture().CursorImage());
    return 0;
}

int Timers(IBackend& b, const std::string& out) {
    Out o(out);
    int ticks = 0, inBox = -1;
    bool boxOpen = false;
    const char* caption = "MsvProbeBox";
    int id = b.StartTimer(30, [&] {
        ++ticks;
        if (!boxOpen) return;
        ++inBox;
        // Close the box from inside its own loop after a few ticks.
        if (inBox == 5) {
            HWND box = FindWindowW(L"#32770", L"MsvProbeBox");
            if (box) PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    });
    boxOpen = true;
    inBox = 0;
    b.MessageBox(nullptr, "ticks go on", caption, TMsgBoxKind::mbPlain);
    boxOpen = false;
    std::fprintf(o.f, "box-ticks %d\n", inBox);

    // Nested loops: the inner ExitLoop ends only the inner loop.
    int depth = 0, maxDepth = 0, step = 0;
    int nest = b.StartTimer(10, [&] {
        ++step;
        if (step == 2 && depth == 1) {
            ++depth;
            maxDepth = 2;
            b.RunLoop();  // nested; ended at step 5
            --depth;
        } else if (step == 5) {
            b.ExitLoop();
        } else if (step == 8) {
            b.ExitLoop();
        }
    });
    depth = 1;
    b.RunLoop();
    b.StopTimer(nest);
    std::fprintf(o.f, "nested %d steps %d\n", maxDepth, step);

    // A timer stopped from its own tick never ticks again.
    int selfTicks = 0, selfId = 0;
    selfId = b.StartTimer(10, [&] {
        ++selfTicks;
        b.StopTimer(selfId);
    });
    LoopUntil(b, [] { return false; }, 200);
    std::fprintf(o.f, "self-stop %d\n", selfTicks);
    b.StopTimer(id);
    std::fprintf(o.f, "done\n");
    return 0;
}

int File(IBackend& b, const std::string& out, const std::string& target) {
    Out o(out);
    {
        auto s = b.CreateFileStream(target);
        s->WriteBuffer("hello ", 6);
        std::string big(100000, 'x');
        s->WriteBuffer(big.data(), big.size());
        try {
            TFileStream again(target);
            std::fprintf(o.f, "second-open succeeded\n");
        } catch (const EFCreateError& e) {
            std::fprintf(o.f, "second-open %s\n", e.Message.c_str());
        }
    }
    try {
        TFileStream bad(target + "\\no\\such\\folder.bin");
        std::fprintf(o.f, "bad-open succeeded\n");
    } catch (const EFCreateError& e) {
        std::fprintf(o.f, "bad-open %s\n", e.Message.c_str());
    }
    std::fprintf(o.f, "exe %s\n", b.ExeName().c_str());
    TLocalTime t = b.LocalNow();
    std::fprintf(o.f, "now %04d %02d %02d %02d %02d %02d %03d\n", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                 t.Second, t.Millisecond);
    std::fprintf(o.f, "atom %u %u\n", b.GlobalAddAtom("MyHotKey"), b.GlobalAddAtom("MyHotKey"));
    TPoint s = b.Capture().ScreenSize();
    std::fprintf(o.f, "screen %d %d\n", s.X, s.Y);
    return 0;
}

int HotKey(IBackend& b, const std::string& out) {
    Out o(out);
    Events ev;
    auto w = OpenWindow(b, ev, 10, 10, 120, 80, "MsvProbeHotKey");
    TBitmap pat = Pattern(120, 80);
    ev.OnPaint = [&] { w->Present(pat); };
    bool registered = w->RegisterHotKey(0x1234, 1, 0x77);
    std::fprintf(o.f, "registered %d\n", registered ? 1 : 0);
    std::fflush(o.f);
    int got = 0;
    ev.OnHotKey = [&](int id, std::uint32_t lp) {
        std::fprintf(o.f, "hotkey %d %u %u\n", id, lp & 0xFFFF, lp >> 16);
        ++got;
    };
    w->Show();
    w->BringToFront();
    LoopUntil(b, [&] { return got > 0; }, 30000);
    std::fprintf(o.f, "done\n");
    return 0;
}

int Hint(IBackend& b, const std::string& out) {
    Out o(out);
    Events ev;
    auto w = OpenWindow(b, ev, 10, 10, 120, 80);
    TBitmap pat = Pattern(120, 80);
    ev.OnPaint = [&] { w->Present(pat); };
    w->Show();
    LoopUntil(b, [] { return false; }, 100);
    auto visibleTip = [] {
        HWND found = nullptr;
        EnumWindows(
            [](HWND h, LPARAM lp) -> BOOL {
                wchar_t cls[64];
                if (IsWindowVisible(h) && GetClassNameW(h, cls, 64) && lstrcmpiW(cls, L"tooltips_class32") == 0) {
                    *reinterpret_cast<HWND*>(lp) = h;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    };
    w->ShowHint("开始录像", 20, 20);
    bool shown = LoopUntil(b, [&] { return visibleTip() != nullptr; }, 5000);
    std::fprintf(o.f, "shown %d\n", shown ? 1 : 0);
    w->HideHint();
    bool hidden = LoopUntil(b, [&] { return visibleTip() == nullptr; }, 5000);
    std::fprintf(o.f, "hidden %d\n", hidden ? 1 : 0);
    return 0;
}

// A picture with smooth areas and hard edges, like a desktop's.
TBitmap Scene(int w, int h) {
    TBitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t r = static_cast<std::uint32_t>(x * 255 / w), g = static_cast<std::uint32_t>(y * 255 / h);
            std::uint32_t c = r << 16 | g << 8 | 0x60;
            if ((x / 40 + y / 40) % 2 == 0 && x > w / 2) c = 0xF0F0F0;
            if (y > h - 40) c = 0x202020;
            b.SetPixel(x, y, c);
        }
    return b;
}

int Show(IBackend& b, const std::string& out, int x, int y) {
    Events ev;
    auto w = OpenWindow(b, ev, x, y, 400, 300, "MsvProbeScene", false);
    TBitmap pic = Scene(400, 300);
    ev.OnPaint = [&] { w->Present(pic); };
    w->Show();
    const std::wstring quit = Widen(out + ".quit");
    LoopUntil(b, [&] { return GetFileAttributesW(quit.c_str()) != INVALID_FILE_ATTRIBUTES; }, 600000);
    return 0;
}

// UTF-8, with carriage returns and line feeds written as \r and \n so
// that each window stays on one line.
std::string Utf8(const wchar_t* w) {
    const std::string s = Narrow(w);
    std::string out;
    for (char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// One line per window: class|caption|iconic|enabled|left top right bottom|
// client left top on the screen, then one indented line per child control:
// class|text|left top right bottom.
int Windows(const std::string& out) {
    Out o(out);
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            FILE* f = reinterpret_cast<FILE*>(lp);
            if (!IsWindowVisible(h)) return TRUE;
            wchar_t cls[128] = L"", text[512] = L"";
            GetClassNameW(h, cls, 128);
            GetWindowTextW(h, text, 512);
            RECT r{};
            GetWindowRect(h, &r);
            POINT c{0, 0};
            ClientToScreen(h, &c);
            std::fprintf(f, "%s|%s|%d|%d|%ld %ld %ld %ld|%ld %ld\n", Utf8(cls).c_str(), Utf8(text).c_str(),
                         IsIconic(h) ? 1 : 0, IsWindowEnabled(h) ? 1 : 0, r.left, r.top, r.right, r.bottom, c.x, c.y);
            EnumChildWindows(
                h,
                [](HWND ch, LPARAM lp2) -> BOOL {
                    wchar_t ccls[128] = L"", ctext[512] = L"";
                    GetClassNameW(ch, ccls, 128);
                    GetWindowTextW(ch, ctext, 512);
                    RECT cr{};
                    GetWindowRect(ch, &cr);
                    std::fprintf(reinterpret_cast<FILE*>(lp2), "  %s|%s|%ld %ld %ld %ld\n", Utf8(ccls).c_str(),
                                 Utf8(ctext).c_str(), cr.left, cr.top, cr.right, cr.bottom);
                    return TRUE;
                },
                lp);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(o.f));
    std::fprintf(o.f, "end\n");
    return 0;
}

// The program's own tick (Timer1Timer) count times after its Start, timed;
// the recording goes to a sink that counts bytes.
int Tick(IBackend& b, const std::string& out, int count) {
    Out o(out);
    const programticks::TRun run = programticks::RunTicks(b, count);
    std::vector<double> ticks;
    double grabSum = 0;
    for (const programticks::TTick& t : run.Ticks) {
        grabSum += t.Size + t.Grab + t.Cursor;
        ticks.push_back(t.Total);
    }
    std::sort(ticks.begin(), ticks.end());
    double sum = 0;
    for (double t : ticks) sum += t;
    std::fprintf(o.f, "screen %dx%d ticks %d grab+cursor %.1f ms, tick mean %.1f median %.1f min %.1f max %.1f ms, %zu bytes\n",
                 run.Width, run.Height, count, grabSum / count, sum / count, ticks[ticks.size() / 2], ticks.front(),
                 ticks.back(), run.Bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments as UTF-8, whatever the ANSI code page.
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    std::vector<std::string> args;
    for (int i = 0; i < wargc; ++i) args.push_back(Narrow(wargv[i]));
    LocalFree(wargv);
    if (args.size() < 3) return 2;
    std::string cmd = args[1], out = args[2];
    if (cmd == "windows") return Windows(out);
    try {
        auto b = CreatePlatformBackend(argc, argv);
        if (cmd == "text") return Text(*b, out);
        if (cmd == "grab") return Grab(*b, out);
        if (cmd == "changes") return Changes(*b, out);
        if (cmd == "cursor") return Cursor(*b, out);
        if (cmd == "timers") return Timers(*b, out);
        if (cmd == "file" && args.size() > 3) return File(*b, out, args[3]);
        if (cmd == "hotkey") return HotKey(*b, out);
        if (cmd == "hint") return Hint(*b, out);
        if (cmd == "show" && args.size() > 4) return Show(*b, out, std::stoi(args[3]), std::stoi(args[4]));
        if (cmd == "tick") return Tick(*b, out, std::max(1, args.size() > 3 ? std::stoi(args[3]) : 20));
    } catch (const std::exception& e) {
        Out o(out + ".error");
        std::fprintf(o.f, "%s\n", e.what());
        return 1;
    }
    return 2;
}
