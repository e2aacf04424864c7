/*
 * Composes the test picture: pixels inside the bottom-centred square are 2x2 averages of the
 * astronaut photograph, every other pixel tiles the coffee photograph by wrapping its coordinates,
 * and alpha stays 255 from the initial fill.
 */
#include "tests/obs/test_pictures.h"

namespace obstest {

PersonPicture personOnCoffee(const std::string& testData, int width, int height) {
  PersonPicture out;
  fx::Image astronaut, coffee;
  std::string error;
  // A 256 square sampled at twice its size reads astronaut pixels up to 511, hence the 512
  // minimum.
  if (!fx::loadImage(testData + "/astronaut.png", astronaut, error) ||
      !fx::loadImage(testData + "/coffee.png", coffee, error) || astronaut.width < 512 || astronaut.height < 512)
    return out;
  // For a 640 x 360 picture: x = (640 - 256) / 2 = 192 and y = 360 - 256 = 104.
  out.x = (width - out.size) / 2;
  out.y = height - out.size;
  fx::Image& p = out.picture;
  p.width = width;
  p.height = height;
  p.rgba.assign(size_t(width) * size_t(height) * 4, 255);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* d = p.pixel(x, y);
      if (x >= out.x && x < out.x + out.size && y >= out.y) {
        // A 2x2 average of the astronaut.
        for (int c = 0; c < 3; ++c) {
          int sum = 0;
          for (int k = 0; k < 4; ++k) sum += astronaut.pixel(2 * (x - out.x) + (k & 1), 2 * (y - out.y) + (k >> 1))[c];
          // Adding 2 before dividing by 4 rounds the average to the nearest value.
          d[c] = uint8_t((sum + 2) / 4);
        }
      } else {
        const uint8_t* s = coffee.pixel(x % coffee.width, y % coffee.height);
        for (int c = 0; c < 3; ++c) d[c] = s[c];
      }
    }
  return out;
}

}  // namespace obstest
