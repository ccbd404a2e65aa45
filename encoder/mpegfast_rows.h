// Rows already converted that a row being converted may copy from where its
// pixels are the same: the bitmap row just above with its luminance, and the
// bitmap row two above with the chrominance made from it. Any may be null.
#pragma once

#include <cstdint>

namespace Fast {

struct TRowsAbove {
    const std::uint8_t* Src1 = nullptr;
    const std::uint8_t* Y1 = nullptr;
    const std::uint8_t* Src2 = nullptr;
    const std::uint8_t* Cb2 = nullptr;
    const std::uint8_t* Cr2 = nullptr;
};

}  // namespace Fast
