/*
 * Reads the backend's local time, turns a time into text in one left-to-right pass over a format
 * string, and cuts a file name down to its path.
 */
#include "datetime.h"

#include <cstdio>

namespace vcl {

TLocalTime Now() { return Backend().LocalNow(); }

namespace {

void Append(std::string& out, int value, int digits) {
    char buf[16];
    // Pads but does not cut: 5 with two digits gives 05, while a value with more digits is written
    // whole.
    std::snprintf(buf, sizeof buf, "%0*d", digits, value);
    out += buf;
}

bool At(const std::string& s, std::size_t i, const char* word) {
    return s.compare(i, std::char_traits<char>::length(word), word) == 0;
}

}  // namespace

std::string FormatDateTime(const std::string& format, const TLocalTime& t) {
    std::string out;
    std::size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c == '"' || c == '\'') {
            std::size_t end = format.find(c, i + 1);
            // An unclosed quote takes the rest of the text; i then passes the end and the loop
            // stops.
            if (end == std::string::npos) end = format.size();
            out.append(format, i + 1, end - i - 1);
            i = end + 1;
        } else if (At(format, i, "yyyy")) {
            // Tested before yy, which would match its first half and write the two-digit year
            // twice.
            Append(out, t.Year, 4);
            i += 4;
        } else if (At(format, i, "yy")) {
            Append(out, t.Year % 100, 2);
            i += 2;
        } else if (At(format, i, "mm")) {
            Append(out, t.Month, 2);
            i += 2;
        } else if (At(format, i, "dd")) {
            Append(out, t.Day, 2);
            i += 2;
        } else if (At(format, i, "hh")) {
            Append(out, t.Hour, 2);
            i += 2;
        } else if (At(format, i, "nn")) {
            Append(out, t.Minute, 2);
            i += 2;
        } else if (At(format, i, "ss")) {
            Append(out, t.Second, 2);
            i += 2;
        } else if (At(format, i, "zzz")) {
            Append(out, t.Millisecond, 3);
            i += 3;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string ExtractFilePath(const std::string& fileName) {
    std::size_t p = fileName.find_last_of("/\\:");
    // The separator itself stays: C:b.txt gives C: and b.txt gives an empty string.
    return p == std::string::npos ? std::string() : fileName.substr(0, p + 1);
}

}  // namespace vcl
