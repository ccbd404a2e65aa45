/*
 * Runs a Wine desktop on a virtual X screen of its own and drives it through shell commands. Start
 * has to succeed first: it sets the folder, display and prefix that the other Session calls build
 * on. Sh puts these into the environment and hands the command to Run, which waits and collects
 * output; Spawn starts a program in the background, and its pid goes to WaitExit or Kill. Window
 * lists and screenshots travel through files in the session's folder, which are parsed here. The
 * destructor stops the Wine server before the screen it draws on.
 */
#include "wine_session.h"

// GCC 12 warns falsely about "literal" + std::string temporaries (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef MSV_WINE
#define MSV_WINE "wine"
#endif
#ifndef MSV_WINESERVER
#define MSV_WINESERVER "wineserver"
#endif

namespace wine {

namespace {

// Makes one shell word of any text: a quote inside closes the string, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

}  // namespace

// Takes binary PPM with 8 bits a channel only. Width and Height are set last, after all pixels
// were read, so a bad header or a short file never yields a sized image.
Image ReadPpm(const std::string& path) {
    Image img;
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    if (!(f >> magic >> w >> h >> max) || magic != "P6" || max != 255 || w <= 0 || h <= 0) return img;
    // Exactly one whitespace byte parts the header from the pixels; skipping more could eat pixel
    // bytes that look like blanks.
    f.get();
    img.Rgb.resize(static_cast<std::size_t>(w) * h * 3);
    if (!f.read(reinterpret_cast<char*>(img.Rgb.data()), static_cast<std::streamsize>(img.Rgb.size()))) {
        img.Rgb.clear();
        return img;
    }
    img.Width = w;
    img.Height = h;
    return img;
}

// Peak signal-to-noise ratio in dB over all channel bytes; a mean squared error of 1 gives about
// 48.1. Equal images would divide by zero, so they get 99; images of different size or without
// pixels get 0.
double Psnr(const Image& a, const Image& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.Rgb.empty()) return 0;
    double se = 0;
    for (std::size_t i = 0; i < a.Rgb.size(); ++i) {
        double d = static_cast<double>(a.Rgb[i]) - b.Rgb[i];
        se += d * d;
    }
    double mse = se / static_cast<double>(a.Rgb.size());
    if (mse == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / mse);
}

Result Run(const std::string& command, int limitSeconds) {
    // The output goes to a file, not a pipe: Wine leaves daemons behind
    // (wineserver, the desktop) that hold the command's output open long
    // after it ended, and a pipe would wait for them.
    Result r;
    char name[] = "/tmp/msv-wine-out.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return r;
    // Only the name is needed from here on: the shell opens the file again for the redirection.
    close(fd);
    std::string cmd = "timeout -k 5 " + std::to_string(limitSeconds) + " /bin/sh -c " + Quote(command) + " >" +
                      Quote(name) + " 2>&1 </dev/null";
    int st = std::system(cmd.c_str());
    r.Output = ReadFile(name);
    std::remove(name);
    // timeout exits with 124 when the limit ran out, which callers see as -1. A command that
    // ignores the first signal is killed 5 seconds later.
    if (st != -1 && WIFEXITED(st)) r.Status = WEXITSTATUS(st) == 124 ? -1 : WEXITSTATUS(st);
    return r;
}

// The condition is tested before the clock, so it runs at least once even with a limit of 0, and
// once more after the last sleep. A slow condition can overrun the limit, as it is never
// interrupted.
bool WaitFor(const std::function<bool()>& done, int limitMs, int stepMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

// A file that can't be opened reads as an empty string, so callers can poll for output that is not
// there yet.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Wine maps drive Z: to the Unix root, so /tmp/a.out becomes Z:\tmp\a.out. The path must be
// absolute.
std::string WinPath(const std::string& path) {
    std::string w = "Z:";
    for (char c : path) w += c == '/' ? '\\' : c;
    return w;
}

Session::~Session() {
    if (!FPrefix.empty()) Sh(std::string(MSV_WINESERVER) + " -k", 20);
    if (FXvfb > 0) {
        kill(FXvfb, SIGTERM);
        WaitExit(FXvfb, 5000);
        Kill(FXvfb);
    }
    if (!FDir.empty()) Run("rm -rf " + Quote(FDir), 60);
}

bool Session::Start(int width, int height, const std::string& prefix) {
    FWidth = width;
    FHeight = height;
    // Checked before anything is created, so a missing prefix leaves nothing to clean up.
    if (access((prefix + "/ready").c_str(), F_OK) != 0) {
        FWhy = "no Wine prefix at " + prefix + " (the CTest fixture wine.prefix makes it)";
        return false;
    }
    char tmpl[] = "/tmp/msv-wine.XXXXXX";
    if (!mkdtemp(tmpl)) {
        FWhy = "no temporary folder";
        return false;
    }
    FDir = tmpl;

    // Xvfb chooses a free display itself and writes its number to the pipe.
    int fds[2];
    if (pipe(fds) != 0) {
        FWhy = "no pipe";
        return false;
    }
    FXvfb = fork();
    if (FXvfb == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // The write end stays open across exec under the same number, which is how Xvfb can be
        // told where to write.
        std::string fd = std::to_string(fds[1]), screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only if exec failed; _exit keeps the child from running the parent's exit
        // handlers and flushing its buffers twice.
        _exit(127);
    }
    // With the parent's copy closed, read returns 0 as soon as Xvfb dies, instead of waiting out
    // the 20 seconds.
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so only the newline proves it complete. The short poll lets
    // the deadline be checked in between.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        if (poll(&pfd, 1, 200) > 0) {
            char c[16];
            ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0) break;
            number.append(c, static_cast<std::size_t>(n));
        }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        FWhy = "Xvfb gave no display number";
        return false;
    }
    FDisplay = ":" + number.substr(0, number.find('\n'));

    // A server left by an earlier run would keep its desktop on another
    // screen; then the desktop gets this screen's size.
    FPrefix = prefix;
    // -k asks the server to end and -w waits until it has, so the next command can't meet the
    // dying one. Display and prefix must both be set by now, since Sh exports them.
    Sh(std::string(MSV_WINESERVER) + " -k; " + MSV_WINESERVER + " -w", 30);
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::ofstream reg(FDir + "/desktop.reg");
    reg << "REGEDIT4\n\n"
        << "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n\"Default\"=\"" << size << "\"\n";
    // Closing flushes the text to disk before regedit reads it.
    reg.close();
    Result imp = Sh(std::string(MSV_WINE) + " regedit /S " + Quote(WinPath(FDir + "/desktop.reg")), 120);
    if (imp.Status != 0) {
        FWhy = "regedit failed: " + imp.Output;
        return false;
    }
    // regedit itself opened the desktop at the old size: start again. Then
    // one server for the whole session, so that later programs start at once.
    Sh(std::string(MSV_WINESERVER) + " -k; " + MSV_WINESERVER + " -w", 30);
    Sh(std::string(MSV_WINESERVER) + " -p", 20);
    return true;
}

// Turning off mscoree and mshtml keeps Wine from offering to install Mono and Gecko, a dialog that
// would block an unattended run.
std::string Session::Env() const {
    return "DISPLAY=" + FDisplay + " WINEPREFIX=" + Quote(FPrefix) +
           " WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
}

Result Session::Sh(const std::string& command, int limitSeconds) const {
    // Exported rather than put before the command, so that each part of a list such as "a; b" gets
    // the variables.
    std::string full = "export ";
    full += Env();
    full += "; ";
    full += command;
    return Run(full, limitSeconds);
}

pid_t Session::Spawn(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& logFile) const {
    // exec replaces the shell, so the pid returned is that of the Wine command and WaitExit sees
    // its exit status.
    std::string cmd = "exec " + std::string(MSV_WINE) + " " + Quote(exe);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " >" + Quote(logFile) + " 2>&1";
    std::string full = "export ";
    full += Env();
    full += "; ";
    full += cmd;
    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets Kill reach the children of the program too.
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Gives the exit code, or 128 plus the signal number, so SIGKILL reads as 137. -1 means still
// running at the limit, or no such child to wait for.
int Session::WaitExit(pid_t pid, int limitMs) {
    int status = -1;
    bool ended = WaitFor(
        [&] {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            }
            return r < 0;
        },
        limitMs, 50);
    return ended ? status : -1;
}

void Session::Kill(pid_t pid) {
    if (pid <= 0) return;
    // The negative pid addresses the whole group made in Spawn; the waitpid after it reaps the
    // child so no zombie stays.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool Window::HasChildText(const std::string& text) const {
    for (const auto& c : Children)
        if (c.second == text) return true;
    return false;
}

// Children and ChildRects run in parallel, one entry each per child. The first match wins, and out
// may be null.
bool Window::ChildRect(const std::string& text, Rect* out) const {
    for (std::size_t i = 0; i < Children.size() && i < ChildRects.size(); ++i)
        if (Children[i].second == text) {
            if (out) *out = ChildRects[i];
            return true;
        }
    return false;
}

std::vector<Window> Session::Windows() const {
    std::vector<Window> list;
    std::string out = FDir + "/windows.txt";
    // Without this, a failed probe run would leave the list of an earlier call to be read as the
    // current one.
    std::remove(out.c_str());
    Sh(std::string(MSV_WINE) + " " + Quote(MSV_PROBE) + " windows " + Quote(WinPath(out)), 60);
    std::istringstream in(ReadFile(out));
    std::string line;
    while (std::getline(in, line)) {
        // Two leading blanks mark a child of the top-level window listed last before it.
        if (line.rfind("  ", 0) == 0) {
            if (list.empty()) continue;
            std::size_t bar = line.find('|');
            if (bar == std::string::npos) continue;
            // class|text|left top right bottom; the text may hold bars of its own.
            std::size_t last = line.rfind('|');
            Window::Rect r;
            std::string text = line.substr(bar + 1);
            // "  Button|A|B|1 2 3 4" gives class Button, text A|B and the four edges. If no four
            // numbers follow the last bar, everything after the first bar is text.
            if (last > bar) {
                std::istringstream at(line.substr(last + 1));
                if (at >> r.Left >> r.Top >> r.Right >> r.Bottom) text = line.substr(bar + 1, last - bar - 1);
            }
            list.back().Children.emplace_back(line.substr(2, bar - 2), text);
            list.back().ChildRects.push_back(r);
            continue;
        }
        std::vector<std::string> f;
        std::size_t at = 0;
        for (std::size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
            f.push_back(line.substr(at, bar - at));
        f.push_back(line.substr(at));
        if (f.size() != 6) continue;
        Window w;
        w.Class = f[0];
        w.Caption = f[1];
        w.Iconic = f[2] == "1";
        w.Enabled = f[3] == "1";
        // Field 4 holds the four window edges and field 5 the client origin; joined by a blank,
        // they read as six numbers in a row.
        std::istringstream r(f[4] + " " + f[5]);
        r >> w.Left >> w.Top >> w.Right >> w.Bottom >> w.ClientLeft >> w.ClientTop;
        list.push_back(w);
    }
    return list;
}

// Each call runs the probe anew, so the answer is current but costs a process start. Both names
// must match exactly, and out is left alone when nothing is found.
bool Session::FindWindow(const std::string& cls, const std::string& caption, Window* out) const {
    for (const Window& w : Windows())
        if (w.Class == cls && w.Caption == caption) {
            if (out) *out = w;
            return true;
        }
    return false;
}

bool Session::SavePng(const std::string& path) const {
    return Sh("import -window root png:" + Quote(path), 30).Status == 0;
}

Image Session::Screenshot() const {
    std::string path = FDir + "/shot.ppm";
    // An old shot must not pass for a new one if import fails.
    std::remove(path.c_str());
    // ReadPpm accepts a maximum of 255 only, hence the forced depth of 8.
    Result r = Sh("import -window root -depth 8 ppm:" + Quote(path), 30);
    Image img = ReadPpm(path);
    if (img.Width == 0) std::fprintf(stderr, "screenshot failed (%d): %s\n", r.Status, r.Output.c_str());
    return img;
}

void Session::MouseMove(int x, int y) const {
    Sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y), 10);
}

// Clicks wherever the pointer is, so MouseMove comes first.
void Session::Click(int button) const { Sh("xdotool click " + std::to_string(button), 10); }

// One xdotool call sends both clicks 80 ms apart; two calls would add a process start to the gap.
void Session::DoubleClick() const { Sh("xdotool click --repeat 2 --delay 80 1", 10); }

// Takes xdotool's key syntax, where alt+shift+F8 is one chord.
void Session::Key(const std::string& keys) const { Sh("xdotool key " + keys, 10); }

}  // namespace wine
