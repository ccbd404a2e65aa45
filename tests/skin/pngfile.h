// PNG files of bitmaps, through libpng: 8-bit RGB.
#pragma once

#include <string>

#include "graphics.h"

namespace skintest {

void WritePng(const std::string& path, const TBitmap& picture);
// A 24-bit bitmap of the file; throws Exception when it is not a readable PNG.
TBitmap ReadPng(const std::string& path);

}  // namespace skintest
