/*
 * Recognises and parses the two kinds of text line in a YUV4MPEG2 stream. ParseY4mHeader checks
 * the signature, takes the tags one by one into a TY4mHeader, and judges missing sizes, colour
 * space and interlacing only after the last tag, so a malformed tag is reported ahead of an
 * unsupported format. The number and ratio helpers answer with true or false, and the parser puts
 * the offending tag into the message. Nothing is kept between calls.
 */
#include "y4mread.h"

#include <cstring>

namespace {

constexpr std::string_view Signature = "YUV4MPEG2";

[[noreturn]] void Fail(const std::string& what) { throw EY4mError(what); }

// A tag as it can be shown in a message: printable, and not too long.
std::string Shown(std::string_view tag) {
    std::string s;
    for (char c : tag.substr(0, 40)) s += c >= 0x20 && c < 0x7F ? c : '?';
    if (tag.size() > 40) s += "...";
    return s;
}

// A decimal number without sign, at most max.
bool ParseNumber(std::string_view s, std::int64_t max, std::int32_t& value) {
    // Ten digits are enough for INT32_MAX and cannot overflow the 64-bit sum. Leading zeros count
    // towards the ten. On failure value is left as it was; max must fit 32 bits for the cast
    // below.
    if (s.empty() || s.size() > 10) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool ParseRatio(std::string_view s, std::int32_t& num, std::int32_t& den) {
    const auto colon = s.find(':');
    // 30000:1001 gives 30000 and 1001. A second colon, as in 1:2:3, falls into the right half and
    // is refused there as a non-digit. num may already be written when den fails.
    return colon != std::string_view::npos && ParseNumber(s.substr(0, colon), INT32_MAX, num) &&
           ParseNumber(s.substr(colon + 1), INT32_MAX, den);
}

const char* InterlaceName(char c) {
    switch (c) {
        case 't': return "top field first";
        case 'b': return "bottom field first";
        case 'm': return "mixed fields";
        // Null lets the stream through: 'p' and '?' both end here and are taken as progressive.
        default: return nullptr;
    }
}

}  // namespace

bool IsY4m(const std::uint8_t* data, std::size_t size) {
    // Strictly greater, so that the byte after the signature exists when it is compared with a
    // space.
    return size > Signature.size() && std::memcmp(data, Signature.data(), Signature.size()) == 0 &&
           data[Signature.size()] == ' ';
}

TY4mHeader ParseY4mHeader(std::string_view line) {
    if (!IsY4m(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))
        Fail("not a YUV4MPEG2 stream (it does not start with \"YUV4MPEG2 \")");
    TY4mHeader h;
    bool haveW = false, haveH = false;
    char interlace = 'p';
    // Starts at the space after the signature, so the first tag found is empty and is skipped.
    std::string_view rest = line.substr(Signature.size());
    while (!rest.empty()) {
        // Tags are separated by single spaces; extra ones are let pass.
        const auto space = rest.find(' ');
        const std::string_view tag = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        // Also guarantees that tag[0] and substr(1) below have a character to work on.
        if (tag.empty()) continue;
        const std::string_view value = tag.substr(1);
        switch (tag[0]) {
            case 'W':
                // ParseNumber accepts no sign, so 0 is the one bad value left to exclude. A
                // repeated tag overwrites the earlier one.
                if (!ParseNumber(value, INT32_MAX, h.Width) || h.Width == 0)
                    Fail("damaged stream header: bad width " + Shown(tag));
                haveW = true;
                break;
            case 'H':
                if (!ParseNumber(value, INT32_MAX, h.Height) || h.Height == 0)
                    Fail("damaged stream header: bad height " + Shown(tag));
                haveH = true;
                break;
            case 'F':
                if (!ParseRatio(value, h.RateNum, h.RateDen)) Fail("damaged stream header: bad frame rate " + Shown(tag));
                // F0:0 is how writers say they do not know the rate.
                if (h.RateNum == 0 && h.RateDen != 0)
                    Fail("damaged stream header: bad frame rate " + Shown(tag) + " (no pictures a second)");
                if (h.RateDen == 0 && h.RateNum != 0)
                    Fail("damaged stream header: bad frame rate " + Shown(tag) + " (a denominator of 0)");
                h.RateGiven = true;
                break;
            case 'I':
                if (value.size() != 1 || !std::strchr("ptbm?", value[0]))
                    Fail("damaged stream header: bad interlacing " + Shown(tag));
                interlace = value[0];
                break;
            case 'A': {
                std::int32_t n = 0, d = 0;
                // The aspect is checked for form only; its numbers are not kept.
                if (!ParseRatio(value, n, d)) Fail("damaged stream header: bad pixel aspect " + Shown(tag));
                break;
            }
            case 'C':
                h.Chroma = std::string(value);
                break;
            case 'X':
                if (value == "COLORRANGE=FULL")
                    h.FullRange = true;
                else if (value == "COLORRANGE=LIMITED")
                    h.FullRange = false;
                break;
            default:
                break;
        }
    }
    if (!haveW || !haveH) Fail(std::string("damaged stream header: no ") + (haveW ? "height (H)" : "width (W)"));
    if (h.Chroma != "420jpeg" && h.Chroma != "420paldv" && h.Chroma != "420mpeg2" && h.Chroma != "420")
        Fail("colour space C" + Shown(h.Chroma) +
             " is not supported (only 8-bit 4:2:0: C420jpeg, C420paldv, C420mpeg2, C420)");
    if (const char* name = InterlaceName(interlace))
        Fail(std::string("interlaced pictures (I") + interlace + ", " + name +
             ") are not supported; deinterlace them first");
    return h;
}

bool IsY4mFrameHeader(std::string_view line) {
    // substr shortens itself to the line, so a line under five characters just compares unequal;
    // line[5] is read only when there is one.
    return line.substr(0, 5) == "FRAME" && (line.size() == 5 || line[5] == ' ');
}
