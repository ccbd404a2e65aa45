// Local time, its formatting, and file-name helpers.
#pragma once

#include <string>

#include "backend.h"

namespace vcl {

TLocalTime Now();  // the backend's local time

// Formats t with the specifiers yyyy, yy, mm, dd, hh, nn, ss, zzz (zero
// padded); any other character is copied, and text in double or single quotes
// is copied without its quotes.
std::string FormatDateTime(const std::string& format, const TLocalTime& t);

// The path up to and including its last path separator ('/' or '\\') or
// drive colon; empty when there is none.
std::string ExtractFilePath(const std::string& fileName);

}  // namespace vcl
