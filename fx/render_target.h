// A framebuffer with one 2D colour texture, for passes that do not draw
// straight into the host's framebuffer. A plain value inside its owner.
#pragma once
#include <GL/glew.h>

#include "fx/texture.h"

namespace fx {

struct RenderTarget {
  GLuint framebuffer = 0;
  Texture texture;

  bool usable() const { return framebuffer != 0 && texture.name != 0; }

  // Always recreates. A new target is cleared to transparent black; the
  // framebuffer binding that was current is restored in every outcome.
  bool create(GLint w, GLint h, GLenum format, bool linear, bool repeat);
  // The per-frame form: recreates only when size or format change (filter
  // and wrap are not compared). Issues no GL call when nothing changed.
  bool ensure(GLint w, GLint h, GLenum format, bool linear, bool repeat);
  // Binds this target, or the fallback when it has no framebuffer, so a
  // pass aimed at a failed target lands in the host's framebuffer instead.
  void bind(GLuint fallback) const;
  void release();
};

}  // namespace fx
