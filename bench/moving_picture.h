// A photograph of a person sliding sideways over the test card, one texture
// upload per frame as live video arrives, so that every analysis result
// differs from the one before it.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class MovingPicture {
 public:
  // The test card `slide` pixels wider than the frame, with the photograph
  // scaled to the full height pasted in the middle; the frame's window moves
  // by `step` pixels per frame. Without a readable photograph (`photoPath`
  // empty or refused, with a message) the test card alone moves.
  // False when the photograph was wanted but not used.
  bool make(const std::string& photoPath, int width, int height, int slide, int step);

  // Uploads the next window into a width x height RGBA8 texture.
  void upload(GLuint texture);
  // The number of the window the next upload sends (0 first).
  int64_t next() const { return frame_; }
  void seek(int64_t frame) { frame_ = frame; }
  // Window `frame` as uploaded: premultiplied RGBA, bottom row first.
  std::vector<uint8_t> window(int64_t frame) const;
  // The number among first..last whose window equals `row` (width RGBA
  // pixels of row `y`, bottom first, within `tolerance` per channel), the
  // nearest to `last` when several do; -1 when none does.
  int64_t findRow(const uint8_t* row, int y, int64_t first, int64_t last, int tolerance) const;

 private:
  std::vector<uint8_t> pixels_;  // premultiplied, bottom row first
  int canvasWidth_ = 0, width_ = 0, height_ = 0, slide_ = 1, step_ = 1;
  int64_t frame_ = 0;
};

}  // namespace bench
