// Any bytes as a YUV4MPEG2 stream header line: refused with an EY4mError
// that says something, or a header the tool can act on (a size, a rate that
// is known or given as unknown, 4:2:0 chroma). The stream after the header
// goes through the tool's own reading in tool_fuzz.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "y4mread.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::string_view line = all.substr(0, all.find('\n'));
    try {
        const TY4mHeader h = ParseY4mHeader(line);
        Check(IsY4m(data, size));
        Check(h.Width > 0 && h.Height > 0);
        Check((h.RateNum == 0) == (h.RateDen == 0));
        Check(h.RateGiven || h.RateNum == 0);
        Check(h.Chroma == "420" || h.Chroma == "420jpeg" || h.Chroma == "420paldv" || h.Chroma == "420mpeg2");
        Check(h.ChromaWidth() >= 1 && h.ChromaHeight() >= 1);
    } catch (const EY4mError& e) {
        Check(!e.Message.empty());
    }
    return 0;
}
