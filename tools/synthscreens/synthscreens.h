// Synthetic screen pictures: a desktop with windows, text, buttons, a photo-like
// panel and a mouse cursor, moving from one frame to the next. For the demo
// recording and for benchmarks that need realistic screen content.
#pragma once

#include "graphics.h"

// Draws picture number frame into bitmap (24 or 32 bits, any size >= 1 x 1).
void DrawScreen(TBitmap& bitmap, int frame);
