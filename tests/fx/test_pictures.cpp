/*
 * Builds the synthetic input pictures: each pixel gets a straight colour and an alpha, the colour
 * is multiplied by the alpha for premultiplied storage, and the finished image goes through
 * lcdref::quantize8 before it is returned.
 */
#include "tests/fx/test_pictures.h"

#include <cmath>

namespace fxtest {

lcdref::Image testPicture(int width, int height, Opacity opacity) {
  lcdref::Image img(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float fx = float(x) / float(width - 1), fy = float(y) / float(height - 1);
      float r = 0.5f + 0.5f * std::sin(float(x) * 0.21f + float(y) * 0.05f);
      float g = fx;
      float b = fy;
      // Fine checker in the top-left third: 3x3-pixel cells are dark where x/3 + y/3 is odd.
      if (x < width / 3 && y < height / 3 && ((x / 3 + y / 3) & 1)) r = g = b = 0.05f;  // fine checker
      if (x > 2 * width / 3 && y > 2 * height / 3) r = g = b = 0.9f * fx;                 // grey ramp
      float a = 1.0f;
      switch (opacity) {
        case Opacity::Opaque: break;
        case Opacity::Transparent: a = 0.0f; break;
        case Opacity::Half: a = 0.5f; break;
        case Opacity::Mixed: {
          // Five vertical bands: with width 100, x = 25 falls in band 1, which is clear; band 3
          // has alpha 0.5; band 4 takes its alpha from fy; bands 0 and 2 stay opaque.
          const int band = (x * 5) / width;
          a = band == 1 ? 0.0f : band == 3 ? 0.5f : band == 4 ? fy : 1.0f;
          break;
        }
      }
      float* p = img.at(x, y);
      p[0] = r * a;
      p[1] = g * a;
      p[2] = b * a;
      p[3] = a;
    }
  return lcdref::quantize8(img);
}

lcdref::Image flatPicture(int width, int height, float r, float g, float b, float a) {
  lcdref::Image img(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float* p = img.at(x, y);
      p[0] = r * a;
      p[1] = g * a;
      p[2] = b * a;
      p[3] = a;
    }
  return lcdref::quantize8(img);
}

}  // namespace fxtest
