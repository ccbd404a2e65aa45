// What the end-to-end tests of the real program on a desktop session share
// (with-sway.sh, with-gnome.sh, with-kde.sh, with-xfwm.sh): the program's
// window titles, the session's screen, its folder and the program it staged.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace e2e
