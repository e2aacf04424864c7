#pragma once
#include <string>

#include "media/image_io.h"

namespace host {

// Draws one line of text into `image` with its baseline at y, anti-aliased,
// in white. False (with a message) when no font is available.
bool drawLabel(fx::Image& image, int x, int y, int pixelHeight, const std::string& text, std::string& error);

}  // namespace host
