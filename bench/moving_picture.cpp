/*
 * Builds one canvas `slide` pixels wider than the frame and serves frame-sized windows of it that
 * move `step` pixels per frame. The canvas is stored once, premultiplied and bottom row first.
 * upload sends a window to GL, window rebuilds the same window on the CPU, and findRow finds the
 * frame a read-back row came from. All three compute the offset as (frame * step) % slide, so a
 * frame number names the same pixels in each.
 */
#include "bench/moving_picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "host/frame_renderer.h"
#include "host/test_card.h"

namespace bench {

bool MovingPicture::make(const std::string& photoPath, int width, int height, int slide, int step) {
  width_ = width;
  height_ = height;
  // Clamped to at least 1 so the modulo below never divides by zero.
  slide_ = std::max(slide, 1);
  step_ = std::max(step, 1);
  frame_ = 0;
  fx::Image canvas = host::makeTestCard(width + slide_, height);
  bool pasted = false;
  if (!photoPath.empty()) {
    fx::Image photo;
    std::string err;
    if (fx::loadImage(photoPath, photo, err)) {
      // Nearest-neighbour square of side min(height, width), centred in the window at offset 0; at
      // 1920x1080 the side is 1080, x0 = 420 and y0 = 0.
      const int side = std::min(height, width), x0 = (width - side) / 2, y0 = (height - side) / 2;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
          std::copy_n(photo.pixel(x * photo.width / side, y * photo.height / side), 4, canvas.pixel(x0 + x, y0 + y));
      pasted = true;
    } else {
      std::fprintf(stderr, "%s; the moving picture has no person\n", err.c_str());
    }
  }
  canvasWidth_ = canvas.width;
  pixels_ = host::premultiplyFlipped(canvas, canvas.width);
  // False only when a path was given and loading failed.
  return pasted || photoPath.empty();
}

std::vector<uint8_t> MovingPicture::window(int64_t frame) const {
  // With step 6 and slide 256, frame 50 gives 300 % 256 = 44, so the offsets repeat every 128
  // frames.
  const size_t offset = size_t((frame * step_) % slide_);
  std::vector<uint8_t> out(size_t(width_) * size_t(height_) * 4);
  for (int y = 0; y < height_; ++y)
    std::copy_n(pixels_.data() + (size_t(y) * size_t(canvasWidth_) + offset) * 4, size_t(width_) * 4,
                out.data() + size_t(y) * size_t(width_) * 4);
  return out;
}

int64_t MovingPicture::findRow(const uint8_t* row, int y, int64_t first, int64_t last, int tolerance) const {
  if (y < 0 || y >= height_) return -1;
  // Searches from `last` downwards, so the first match is the one nearest to `last`.
  for (int64_t f = last; f >= first && f >= 0; --f) {
    const uint8_t* w = pixels_.data() + (size_t(y) * size_t(canvasWidth_) + size_t((f * step_) % slide_)) * 4;
    bool same = true;
    for (size_t i = 0; same && i < size_t(width_) * 4; ++i) same = std::abs(int(w[i]) - int(row[i])) <= tolerance;
    if (same) return f;
  }
  return -1;
}

void MovingPicture::upload(GLuint texture) {
  // Post-increment, so next() then names the following window.
  const int offset = int((frame_++ * step_) % slide_);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The row length and skip set here let GL read the window out of the wider canvas without a
  // copy.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, canvasWidth_);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, offset);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
  // Reset so that later uploads elsewhere read tightly packed rows again.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace bench
