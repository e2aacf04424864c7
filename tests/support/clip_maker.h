// Small clips for the tests, written with FFmpeg's libraries: frames of known
// content at chosen timestamps (lossless FFV1 in Matroska) and a sine tone;
// or Motion JPEG, whose frames carry their own sizes, for a stream that
// changes its picture size midway.
#pragma once
#include <array>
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
  // The size of each frame (Motion JPEG) when not all are the declared
  // width x height; empty: every frame is (FFV1).
  std::vector<std::array<int, 2>> frameSizes;
  // The container: Matroska, or "mjpeg" for a bare Motion JPEG stream (the
  // pictures one after another, no header, no timestamps; video only).
  std::string container = "matroska";
};

// The picture of frame `index`: colour bars, a gradient and a block that
// moves with the index.
fx::Image framePicture(int index, int width, int height);

// Writes the clip; false with a message.
bool makeClip(const std::string& path, const ClipSpec& recipe, std::string& error);

}  // namespace testclip
