// A private Windows desktop for a test: its own Xvfb screen, the run's shared
// Wine prefix (made once by prefix.sh), a Wine virtual desktop of the
// screen's size (Wine then draws captions and minimised windows itself), and
// helpers to run programs in it, read the screen and wait with a limit.
// One session at a time per prefix: the tests that use one hold a lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wine {

struct Image {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb;  // 3 bytes a pixel, row 0 at the top
    std::uint32_t Pixel(int x, int y) const {
        const std::uint8_t* p = &Rgb[(static_cast<std::size_t>(y) * Width + x) * 3];
        return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
    }
};

// Reads a binary PPM (P6, 255); empty image when the file is not one.
Image ReadPpm(const std::string& path);
// PSNR over the RGB samples of two images of one size, in dB.
double Psnr(const Image& a, const Image& b);

// A visible top-level window of the desktop, as the probe's "windows" lists it.
struct Window {
    std::string Class;
    std::string Caption;  // carriage returns and line feeds as \r and \n
    bool Iconic = false;
    bool Enabled = false;
    int Left = 0, Top = 0, Right = 0, Bottom = 0;  // outer rectangle
    int ClientLeft = 0, ClientTop = 0;             // client origin on the screen
    std::vector<std::pair<std::string, std::string>> Children;  // class, text
    struct Rect {
        int Left = 0, Top = 0, Right = 0, Bottom = 0;
    };
    std::vector<Rect> ChildRects;  // on the screen, one per child
    bool HasChildText(const std::string& text) const;
    // The screen rectangle of the first child with that text; false when none.
    bool ChildRect(const std::string& text, Rect* out) const;
};

struct Result {
    int Status = -1;  // exit status, or -1 when it did not end in time
    std::string Output;  // stdout and stderr together
};

// Runs a shell command with a limit in seconds.
Result Run(const std::string& command, int limitSeconds = 60);

// Polls until done() holds or limitMs passed; true when it held.
bool WaitFor(const std::function<bool()>& done, int limitMs, int stepMs = 100);

std::string ReadFile(const std::string& path);

class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the screen and the desktop in the prefix; false with Why() on failure.
    bool Start(int width, int height, const std::string& prefix = MSV_WINE_PREFIX);
    const std::string& Why() const { return FWhy; }

    // Environment prefix for a shell command ("DISPLAY=... WINEPREFIX=... ").
    std::string Env() const;
    // Runs a command under the session's environment.
    Result Sh(const std::string& command, int limitSeconds = 60) const;
    // Starts a Windows program in the background; its output goes to logFile.
    pid_t Spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& logFile) const;
    // Waits for a spawned program; its exit status, or -1 if still running at the limit.
    static int WaitExit(pid_t pid, int limitMs);
    static void Kill(pid_t pid);

    // Visible top-level windows now (the probe lists them); the first of a
    // class and caption, false when there is none.
    std::vector<Window> Windows() const;
    bool FindWindow(const std::string& cls, const std::string& caption, Window* out = nullptr) const;

    // Screen contents now; SavePng writes them to a file as well.
    Image Screenshot() const;
    bool SavePng(const std::string& path) const;
    // Pointer and keys, as a person's.
    void MouseMove(int x, int y) const;
    void Click(int button = 1) const;
    void DoubleClick() const;
    void Key(const std::string& keys) const;

    const std::string& Dir() const { return FDir; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

private:
    std::string FDir;
    std::string FPrefix;
    std::string FDisplay;
    pid_t FXvfb = -1;
    int FWidth = 0;
    int FHeight = 0;
    std::string FWhy;
};

// Windows path of a Linux path, as Wine's drive Z: shows it.
std::string WinPath(const std::string& path);

}  // namespace wine
