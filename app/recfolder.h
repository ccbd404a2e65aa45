// Where the recorder writes its recordings. A source build (and the Windows
// zip) writes beside its executable; the packaged builds live in /usr/bin or
// Program Files, which users cannot write, so they write into the user's
// videos folder.
#pragma once

#include <functional>
#include <string>

// Folder of the next recording, ending in a path separator. Chosen at build
// time by MSV_RECORDINGS_IN_VIDEOS.
std::string RecordingFolder();

// Reads an environment variable; nullptr when it is not set.
using TGetEnv = std::function<const char*(const char*)>;

// The user's videos folder by the user-dirs rule: XDG_VIDEOS_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs), else
// ~/Videos. Created when missing. When it cannot be created the path is still
// returned: creating the recording's file then fails and says where.
std::string VideosFolder(const TGetEnv& getEnv);

// The XDG_VIDEOS_DIR value of a user-dirs.dirs text, with $HOME replaced by
// home; empty when the text sets no usable value (the last valid line counts,
// as when a shell sources the file).
std::string ParseVideosDir(const std::string& text, const std::string& home);

#ifdef _WIN32
// The user's Videos known folder (FOLDERID_Videos), ending in a backslash;
// made when missing. When it cannot be made the path is still returned, as
// VideosFolder does.
std::string KnownVideosFolder();
#endif
