// Pictures as the host tool handles them: 8-bit RGBA, straight alpha, top row
// first. Reading takes PNG and JPEG; writing makes PNG.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4

  bool empty() const { return width <= 0 || height <= 0; }
  uint8_t* pixel(int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
  const uint8_t* pixel(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// Largest picture side we accept from a file.
constexpr int kMaxImageSide = 16384;

bool loadImage(const std::string& path, Image& out, std::string& error);
bool savePng(const std::string& path, const Image& image, std::string& error);

}  // namespace host
