// Pictures the OBS tests show: a person (the astronaut photograph, halved)
// standing on another photograph, so that the person's place is known.
#pragma once
#include "media/image_io.h"

namespace obstest {

struct PersonPicture {
  fx::Image picture;
  int x = 0, y = 0, size = 256;  // the astronaut's square, bottom-aligned
};

// `width` x `height` (at least 256 high), the astronaut's square centred
// horizontally on the bottom edge. Empty when the photographs are missing.
PersonPicture personOnCoffee(const std::string& testData, int width, int height);

}  // namespace obstest
