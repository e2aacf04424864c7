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
};

// Reads a PNG or JPEG file (chosen by its signature). Refuses pictures larger
// than kMaxImagePixels.
bool loadImage(const std::string& path, Image& out, std::string& error);

// channels: 1 grey, 3 RGB, 4 RGBA; rows top first, tightly packed.
bool savePng(const std::string& path, int width, int height, int channels, const uint8_t* data,
             std::string& error);

constexpr int64_t kMaxImagePixels = int64_t{1} << 26;

}  // namespace fx
