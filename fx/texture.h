// A 2D texture with one chosen internal format, filter and wrap mode.
// A plain value inside its owner: GL names are deleted only by release().
#pragma once
#include <GL/glew.h>

namespace fx {

// Empties the GL error queue (at most 16 reads) so that a following
// glGetError judges only the next operation. Returns the last code read.
GLenum drainGLErrors();

struct Texture {
  GLuint name = 0;
  GLint width = 0;
  GLint height = 0;
  GLenum internalFormat = 0;

  // Replaces any current texture. Sizes below 1 become 1. An upload format
  // or type of 0 is derived from the internal format. pixels may be null
  // (undefined contents). Returns false on a GL error; the name then stays
  // set until the next create or release.
  bool create(GLint w, GLint h, GLenum format, bool linear, bool repeat, const void* pixels = nullptr,
              GLenum uploadFormat = 0, GLenum uploadType = 0);
  void release();
};

}  // namespace fx
