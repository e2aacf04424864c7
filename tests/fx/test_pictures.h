// Small synthetic input pictures for the look and level tests: smooth
// gradients, fine detail and areas of every opacity, premultiplied and
// already rounded to what an RGBA8 texture holds.
#pragma once
#include "tests/support/lcd_reference.h"

namespace fxtest {

enum class Opacity {
  Opaque,       // alpha 1 everywhere
  Transparent,  // alpha 0 everywhere (colour 0 too, premultiplied)
  Half,         // alpha 0.5 everywhere
  Mixed,        // bands of alpha 0, 0.5 and 1 and an alpha ramp
};

lcdref::Image testPicture(int width, int height, Opacity opacity);

// A picture of one straight colour and alpha, premultiplied, RGBA8-rounded.
lcdref::Image flatPicture(int width, int height, float r, float g, float b, float a);

}  // namespace fxtest
