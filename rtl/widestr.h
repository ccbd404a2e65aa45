// UTF-8, the program's texts, to and from the UTF-16 of the Windows API.
#pragma once

#ifdef _WIN32
#include <string>

std::wstring Widen(const std::string& s);
// n characters of w, or up to its terminating zero when n is negative.
std::string Narrow(const wchar_t* w, int n = -1);
#endif
