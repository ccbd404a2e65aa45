// The user's Videos folder on Windows, for the installed program: Program
// Files, where its executable lives, is not writable for a plain user.
#include "recfolder.h"

#include <cstdlib>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "widestr.h"

namespace {

std::string VideosKnownFolder(DWORD flags) {
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Videos, flags, nullptr, &path)) && path) out = Narrow(path);
    CoTaskMemFree(path);
    return out;
}

}  // namespace

std::string KnownVideosFolder() {
    // The shell makes the folder (with its parents) where a new or tidied
    // profile lacks it.
    std::string folder = VideosKnownFolder(KF_FLAG_CREATE);
    // Where it cannot be made, the path the profile names all the same: the
    // recording's file then fails with "Cannot create file" and says where,
    // rather than landing somewhere else.
    if (folder.empty()) folder = VideosKnownFolder(KF_FLAG_DONT_VERIFY);
    if (folder.empty()) {
        const wchar_t* profile = _wgetenv(L"USERPROFILE");
        folder = (profile ? Narrow(profile) : std::string()) + "\\Videos";
    }
    if (folder.back() != '\\') folder += '\\';
    return folder;
}
