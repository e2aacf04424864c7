// Small clips for the tests, written with FFmpeg's libraries: frames of known
// content at chosen timestamps (lossless FFV1 in Matroska) and a sine tone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/image_io.h"

namespace testclip {

struct ClipSpec {
  int width = 64, height = 48;
  std::vector<int64_t> framesMs = {0, 40, 80, 120, 160, 200, 240, 280};  // video timestamps, ms
  bool video = true;
  double audioSeconds = 0.32;  // 0: no audio stream
};

// The picture of frame `index`: colour bars, a gradient and a block that
// moves with the index.
fx::Image framePicture(int index, int width, int height);

// Writes the clip as Matroska; false with a message.
bool makeClip(const std::string& path, const ClipSpec& recipe, std::string& error);

}  // namespace testclip
