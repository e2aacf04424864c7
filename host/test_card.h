#pragma once
#include "media/image_io.h"

namespace host {

// The built-in input: smooth gradients, fine detail, saturated colours,
// transparent and half-transparent areas, in 640x360.
fx::Image makeTestCard(int width = 640, int height = 360);

}  // namespace host
