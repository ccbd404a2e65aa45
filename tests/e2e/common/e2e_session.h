// What the end-to-end tests of the real program on a desktop session share
// (with-sway.sh, with-gnome.sh, with-kde.sh, with-xfwm.sh): the program's
// window titles, the session's screen, its folder, the program it staged, and
// the program's windows on the session's X server.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_program.h"
#include "x_window.h"

namespace e2e {

inline constexpr const char* kMain = "Meva Screen Video 1.0";
inline constexpr const char* kBox = "MevaScreenVideo1.0";  // caption of the program's error boxes
// Every session's screen (or its one output).
inline constexpr int W = 1280, H = 720;

inline int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

inline std::string Env(const char* name) {
    const char* s = std::getenv(name);
    return s ? s : "";
}
// The session's folder (its logs, pids/*.pid); empty outside a session.
inline std::filesystem::path Session() { return Env("MSV_SESSION"); }

#ifdef MSV_PROGRAM
// The program under test: the copy the session staged where its user can
// reach it, else the build's.
inline const char* ProgramFile() {
    const char* staged = std::getenv("MSV_PROGRAM");
    return staged && *staged ? staged : MSV_PROGRAM;
}
#endif

// The program's windows by title on the session's X server: those the window
// manager lists (kManaged), or the root's children where no X window manager
// keeps a list (kTopLevel: XWayland under sway).
class XSessionView : public XConnection {
public:
    enum TLookup { kManaged, kTopLevel };
    explicit XSessionView(TLookup how) : How(how) {
        // Windows come and go while we look: errors about vanished ones are no matter.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    // The viewable ones, where they are on the screen.
    std::vector<Found> All(const std::string& title) { return How == kManaged ? Managed(title) : TopLevel(title); }
    Found Find(const std::string& title) {
        std::vector<Found> all = All(title);
        return all.empty() ? Found{} : all[0];
    }
    Found WaitShown(const std::string& title, int ms = 8000) {
        Found f;
        Poll([&] { return (f = Find(title)).Viewable; }, ms);
        return f;
    }

private:
    TLookup How;
};

}  // namespace e2e
