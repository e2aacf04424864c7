// Copies of the frames the analyser read back, kept on the GPU so that the
// picture a mask was computed from can be shown with it ("Hold Picture").
// Render thread only. Each copy is a texture of the frame's output size,
// made the first time its slot is used (or when the size changes), so once
// the ring has gone round nothing more is allocated; the copies are released
// with the analyser's other GL objects.
#pragma once
#include <GL/glew.h>

#include <cstdint>

#include "fx/pass.h"
#include "fx/program.h"
#include "fx/render_target.h"

namespace fx {

class PictureRing {
 public:
  static constexpr int kCapacity = 8;

  // Builds the copy pass over `vertexArray`; makes no texture.
  bool initGL(GLuint vertexArray);
  // Releases every copy and the copy program.
  void deinitGL();

  // Copies the used part of `input` (maxU x maxV of it) into a width x height
  // texture in place of the oldest copy, labelled `frame`, and binds
  // `hostFramebuffer` again. False when the copy could not be made (the
  // slot then holds no frame).
  bool push(uint64_t frame, GLuint input, float maxU, float maxV, int32_t width, int32_t height,
            GLuint hostFramebuffer);
  // The copy of `frame`, or 0 when it is not held.
  GLuint find(uint64_t frame) const;
  // The copy of the oldest frame held, or 0 when none is.
  GLuint oldest() const;
  // Frames held (never more than kCapacity).
  int held() const;
  // Every copy stops counting as a frame; the textures stay for reuse.
  void forget();

 private:
  struct Slot {
    RenderTarget target;
    uint64_t frame = 0;  // 0: holds no frame
  };
  Slot slots_[kCapacity];
  int next_ = 0;  // the slot the next push overwrites: the oldest
  Program program_;
  Pass pass_;
};

}  // namespace fx
