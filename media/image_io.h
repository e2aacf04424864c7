// Loading PNG and JPEG pictures and saving PNG, with every failure reported
// as a message instead of a crash. Pictures are RGBA8, top row first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fx {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, top row first

  bool empty() const { return width <= 0 || height <= 0; }
  uint8_t* pixel(int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
  const uint8_t* pixel(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// Pictures above this many pixels are refused unless the caller allows more
// (fxhost and fxmodel take --max-pixels): an 8K UHD frame fits.
constexpr int64_t kDefaultMaxPixels = int64_t{1} << 25;

// Reads a PNG or JPEG file (chosen by its signature). Refuses pictures of
// more than `maxPixels` pixels, files too short to hold the picture their
// header declares (checked before any picture buffer is made), and damaged
// or truncated files; `out` is then empty.
bool loadImage(const std::string& path, Image& out, std::string& error, int64_t maxPixels = kDefaultMaxPixels);

// channels: 1 grey, 3 RGB, 4 RGBA; rows top first, tightly packed.
bool savePng(const std::string& path, int width, int height, int channels, const uint8_t* data,
             std::string& error);
inline bool savePng(const std::string& path, const Image& image, std::string& error) {
  return savePng(path, image.width, image.height, 4, image.rgba.data(), error);
}

}  // namespace fx
