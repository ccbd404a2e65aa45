// The recorder's own tick, timed: the program starts on a backend that hands
// everything to the platform's, except that its capture source is timed and
// recordings go to a sink that only counts bytes. Start is the program's
// Image2Click, every tick its Timer1Timer, Stop its Image4Click; nothing of
// the tick is written again here. For the benchmark on X11 and the probe
// under Wine.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "backend.h"
#include "capture.h"
#include "forms.h"
#include "startup.h"

namespace programticks {

using TClock = std::chrono::steady_clock;

inline double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One tick in milliseconds: the screen's size asked, the grab, the cursor
// (image and position), and the rest of the tick: the bitmap, the 24-bit
// conversion, one intra picture and six repeats.
struct TTick {
    double Size = 0, Grab = 0, Cursor = 0, Rest = 0, Total = 0;
    double Reported = 0;  // share of the screen the source said may have changed (1: all)
};

class TTimedCapture : public vcl::ICaptureSource {
public:
    explicit TTimedCapture(vcl::ICaptureSource& source) : FSource(source) {}
    void Open() override { FSource.Open(); }
    void Close() override { FSource.Close(); }
    vcl::TPoint ScreenSize() override {
        auto t = TClock::now();
        vcl::TPoint p = FSource.ScreenSize();
        Spent.Size += Ms(TClock::now() - t);
        return p;
    }
    void Grab(TBitmap& target) override {
        auto t = TClock::now();
        FSource.Grab(target);
        Spent.Grab += Ms(TClock::now() - t);
    }
    vcl::TScreenChanges GrabChanges(TBitmap& target, const vcl::TRect& recheck) override {
        auto t = TClock::now();
        vcl::TScreenChanges changes = FSource.GrabChanges(target, recheck);
        Spent.Grab += Ms(TClock::now() - t);
        double area = 0;
        for (const vcl::TRect& r : changes.Rects) area += static_cast<double>(r.Width()) * r.Height();
        Spent.Reported = changes.All ? 1.0 : area / (static_cast<double>(target.Width()) * target.Height());
        return changes;
    }
    vcl::TCursorImage CursorImage() override {
        auto t = TClock::now();
        vcl::TCursorImage c = FSource.CursorImage();
        Spent.Cursor += Ms(TClock::now() - t);
        return c;
    }
    vcl::TPoint CursorPos() override {
        auto t = TClock::now();
        vcl::TPoint p = FSource.CursorPos();
        Spent.Cursor += Ms(TClock::now() - t);
        return p;
    }
    TTick Spent;

private:
    vcl::ICaptureSource& FSource;
};

struct TCountingSink : TStream {
    explicit TCountingSink(std::size_t& bytes) : FBytes(bytes) {}
    void WriteBuffer(const void*, std::size_t count) override { FBytes += count; }

private:
    std::size_t& FBytes;
};

class TTimedBackend : public vcl::IBackend {
public:
    explicit TTimedBackend(vcl::IBackend& platform) : FPlatform(platform), FCapture(platform.Capture()) {}

    std::unique_ptr<vcl::INativeWindow> CreateNativeWindow(const vcl::TWindowParams& params,
                                                           vcl::INativeWindowEvents* events) override {
        return FPlatform.CreateNativeWindow(params, events);
    }
    int StartTimer(int intervalMs, std::function<void()> tick) override {
        return FPlatform.StartTimer(intervalMs, std::move(tick));
    }
    void StopTimer(int id) override { FPlatform.StopTimer(id); }
    void RunLoop() override { FPlatform.RunLoop(); }
    void ExitLoop() override { FPlatform.ExitLoop(); }
    void MessageBox(vcl::INativeWindow* owner, const std::string& text, const std::string& caption,
                    vcl::TMsgBoxKind kind) override {
        FPlatform.MessageBox(owner, text, caption, kind);
    }
    void DrawText(TBitmap& target, const vcl::TRect& box, const std::string& text, const vcl::TFontSpec& font,
                  vcl::TAlignment alignment) override {
        FPlatform.DrawText(target, box, text, font, alignment);
    }
    vcl::TPoint DesktopSize() override { return FPlatform.DesktopSize(); }
    TTimedCapture& Capture() override { return FCapture; }
    std::uint16_t GlobalAddAtom(const std::string& name) override { return FPlatform.GlobalAddAtom(name); }
    void ShellOpen(vcl::INativeWindow* owner, const std::string& url) override { FPlatform.ShellOpen(owner, url); }
    std::string ExeName() override { return FPlatform.ExeName(); }
    vcl::TLocalTime LocalNow() override { return FPlatform.LocalNow(); }
    std::unique_ptr<TStream> CreateFileStream(const std::string&) override {
        return std::make_unique<TCountingSink>(Bytes);
    }

    std::size_t Bytes = 0;  // written to recordings

private:
    vcl::IBackend& FPlatform;
    TTimedCapture FCapture;
};

struct TRun {
    int Width = 0, Height = 0;
    std::vector<TTick> Ticks;
    std::size_t Bytes = 0;
};

// Starts the program on platform, records count ticks, stops and ends it.
inline TRun RunTicks(vcl::IBackend& platform, int count) {
    TTimedBackend timed(platform);
    vcl::SetBackend(&timed);
    TRun run;
    {
        std::unique_ptr<vcl::TApplication> application = StartProgram();
        Form1->Image2Click(Form1);
        const vcl::TPoint size = timed.Capture().ScreenSize();
        run.Width = size.X;
        run.Height = size.Y;
        for (int i = 0; i < count; ++i) {
            timed.Capture().Spent = {};
            const auto t0 = TClock::now();
            Form1->Timer1Timer(Form1->Timer1);
            TTick tick = timed.Capture().Spent;
            tick.Total = Ms(TClock::now() - t0);
            tick.Rest = tick.Total - tick.Size - tick.Grab - tick.Cursor;
            run.Ticks.push_back(tick);
        }
        Form1->Image4Click(Form1);
    }
    run.Bytes = timed.Bytes;
    vcl::SetBackend(nullptr);
    return run;
}

}  // namespace programticks
