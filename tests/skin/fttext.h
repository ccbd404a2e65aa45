// Text for the headless backend: FreeType glyphs of fonts found through
// fontconfig, so that pictures of the windows show their real captions,
// Chinese ones included.
#pragma once

#include <string>

#include "backend.h"

namespace skintest {

// Same contract as IBackend::DrawText: one line at the top of box, aligned,
// clipped to box and target; only the glyphs are drawn.
void DrawText(TBitmap& target, const vcl::TRect& box, const std::string& text, const vcl::TFontSpec& font,
              vcl::TAlignment alignment);

// The font file fontconfig picks for a font (for messages).
std::string FontFileFor(const vcl::TFontSpec& font);

}  // namespace skintest
