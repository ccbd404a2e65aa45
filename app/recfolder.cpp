#include "recfolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "datetime.h"
#include "forms.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// One `XDG_VIDEOS_DIR="..."` line: the value must be quoted and either start
// with $HOME (alone or followed by a slash) or be an absolute path; inside the
// quotes a backslash takes the next character as it is.
bool ParseLine(const std::string& line, const std::string& home, std::string& out) {
    static const std::string kKey = "XDG_VIDEOS_DIR";
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, kKey.size(), kKey) != 0) return false;
    i = line.find_first_not_of(" \t", i + kKey.size());
    if (i == std::string::npos || line[i] != '=') return false;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line[i] != '"') return false;
    ++i;
    std::string value;
    if (line.compare(i, 5, "$HOME") == 0 && (i + 5 == line.size() || line[i + 5] == '/' || line[i + 5] == '"')) {
        value = home;
        i += 5;
    } else if (i >= line.size() || line[i] != '/') {
        return false;  // relative paths are not allowed
    }
    for (;; ++i) {
        if (i >= line.size()) return false;  // no closing quote
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
    }
    out = value;
    return true;
}

std::string WithSeparator(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string ParseVideosDir(const std::string& text, const std::string& home) {
    std::istringstream lines(text);
    std::string line, found;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ParseLine(line, home, found);
    }
    return found;
}

std::string VideosFolder(const TGetEnv& getEnv) {
    const char* h = getEnv("HOME");
    // Without a home the folder comes out under the root, as the user-dirs
    // tools expand an empty $HOME; creating it fails for a plain user.
    const std::string home = h ? h : "";
    const char* c = getEnv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is not valid and is ignored.
    const std::string config = c && c[0] == '/' ? std::string(c) : home + "/.config";

    std::string folder;
    std::ifstream in(config + "/user-dirs.dirs", std::ios::binary);
    if (in) folder = ParseVideosDir(std::string(std::istreambuf_iterator<char>(in), {}), home);
    if (folder.empty()) folder = home + "/Videos";

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return WithSeparator(folder);
}

std::string RecordingFolder() {
#if MSV_RECORDINGS_IN_VIDEOS
#ifdef _WIN32
    return KnownVideosFolder();
#else
    return VideosFolder([](const char* name) -> const char* {
        const char* v = std::getenv(name);
        // HOME unset or empty: the home of the account, as a login would set it.
        if (std::string(name) == "HOME" && (!v || !*v)) {
            if (const passwd* pw = getpwuid(getuid())) v = pw->pw_dir;
        }
        return v;
    });
#endif
#else
    return vcl::ExtractFilePath(vcl::Application->ExeName());
#endif
}
