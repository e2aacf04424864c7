#include "host/test_card.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

uint8_t toByte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

void hue(double h, double rgb[3]) {
  for (int c = 0; c < 3; ++c) {
    double k = std::fmod(h * 6.0 + (c == 0 ? 0.0 : c == 1 ? 4.0 : 2.0), 6.0);
    rgb[c] = 1.0 - std::clamp(std::min(k, 4.0 - k), 0.0, 1.0);
  }
}

}  // namespace

fx::Image makeTestCard(int width, int height) {
  fx::Image img;
  img.width = width;
  img.height = height;
  img.rgba.assign(size_t(width) * size_t(height) * 4, 0);
  const int band = std::max(1, height / 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double u = width > 1 ? double(x) / (width - 1) : 0.0;
      double v = band > 1 ? double(y % band) / (band - 1) : 0.0;
      double rgb[3] = {0, 0, 0};
      double a = 1.0;
      switch (std::min(y / band, 3)) {
        case 0:  // grey ramp, darker towards the bottom of the band
          rgb[0] = rgb[1] = rgb[2] = u * (1.0 - 0.3 * v);
          break;
        case 1:  // hue sweep, fading to white; a half-transparent block at the right
          hue(u, rgb);
          for (double& c : rgb) c = c + (1.0 - c) * v * 0.6;
          if (x >= width * 7 / 8) a = 0.5;
          break;
        case 2: {  // fine detail: zone plate left, checkerboards right
          if (x < width / 2) {
            double dx = x - width / 4.0, dy = y - (2.5 * band);
            double r2 = dx * dx + dy * dy;
            rgb[0] = rgb[1] = rgb[2] = 0.5 + 0.5 * std::cos(r2 * 0.02);
          } else {
            int cell = x < width * 3 / 4 ? 1 : 4;
            bool on = ((x / cell) + (y / cell)) % 2 == 0;
            rgb[0] = rgb[1] = rgb[2] = on ? 0.9 : 0.1;
          }
          break;
        }
        default:  // colour under an alpha ramp; fully transparent at the left
          rgb[0] = 0.9;
          rgb[1] = 0.4 + 0.4 * v;
          rgb[2] = 0.1;
          a = u;
          if (x < width / 8) a = 0.0;
          break;
      }
      uint8_t* p = img.pixel(x, y);
      for (int c = 0; c < 3; ++c) p[c] = toByte(rgb[c]);
      p[3] = toByte(a);
    }
  }
  return img;
}

}  // namespace host
