/*
 * Looks a picture up by exact name in the compiled-in table and returns it as a new 24-bit bitmap,
 * or throws for an unknown name.
 */
#include "skin.h"

#include <cstring>
#include <string>

#include "skin_data.h"
#include "sysutils.h"

TBitmap SkinPicture(std::string_view name) {
    for (int i = 0; i < skin_data::kPictureCount; ++i) {
        const skin_data::Picture& p = skin_data::kPictures[i];
        if (name != p.name) continue;
        TBitmap b(p.width, p.height, TPixelFormat::pf24bit);
        const std::size_t row = static_cast<std::size_t>(p.width) * 3;
        // Copied row by row, since only the source is known to be unpadded.
        for (int y = 0; y < p.height; ++y) std::memcpy(b.ScanLine(y), p.bgr + y * row, row);
        return b;
    }
    throw Exception("Unknown skin picture: " + std::string(name));
}
