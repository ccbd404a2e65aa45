// The skin's pictures, drawn by the program in app/skin and embedded by the
// build: nothing is read from disk at run time.
// Names: "Image1" to "Image16" (the main window's pictures, at the sizes of
// their components) and "About" (the About box's program picture, 79 x 73).
#pragma once

#include <string_view>

#include "graphics.h"

// A 24-bit copy of the named picture; throws Exception for an unknown name.
TBitmap SkinPicture(std::string_view name);
