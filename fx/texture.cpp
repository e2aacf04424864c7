/*
 * Creates 2D textures and drains the GL error queue. create empties the queue first, so its return
 * value reports only errors raised by its own allocation and parameter calls.
 */
#include "fx/texture.h"

namespace fx {

namespace {

constexpr int kMaxErrorReads = 16;

// Gives the client-side format and type for an internal format; any format not listed is uploaded
// as 8-bit RGBA.
void uploadFormatFor(GLenum internalFormat, GLenum& format, GLenum& type) {
  switch (internalFormat) {
    case GL_R8: format = GL_RED; type = GL_UNSIGNED_BYTE; break;
    case GL_RG8: format = GL_RG; type = GL_UNSIGNED_BYTE; break;
    case GL_R16F: format = GL_RED; type = GL_HALF_FLOAT; break;
    case GL_R32F: format = GL_RED; type = GL_FLOAT; break;
    case GL_RG16F: format = GL_RG; type = GL_HALF_FLOAT; break;
    case GL_RGBA16F: format = GL_RGBA; type = GL_HALF_FLOAT; break;
    default: format = GL_RGBA; type = GL_UNSIGNED_BYTE; break;
  }
}

}  // namespace

GLenum drainGLErrors() {
  GLenum e = GL_NO_ERROR;
  // At most 16 reads: the result is GL_NO_ERROR once the queue is empty, otherwise the 16th error
  // read.
  for (int i = 0; i < kMaxErrorReads; ++i) {
    e = glGetError();
    if (e == GL_NO_ERROR) break;
  }
  return e;
}

bool Texture::create(GLint w, GLint h, GLenum format, bool linear, bool repeat, const void* pixels,
                     GLenum uploadFormat, GLenum uploadType) {
  release();
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  GLenum upFormat = 0, upType = 0;
  uploadFormatFor(format, upFormat, upType);
  // A nonzero uploadFormat or uploadType overrides the derived one, for pixels laid out
  // differently from the internal format.
  if (uploadFormat != 0) upFormat = uploadFormat;
  if (uploadType != 0) upType = uploadType;

  drainGLErrors();
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // Rows of 1- and 2-channel byte textures are not 4-byte aligned; the host
  // expects the default alignment back.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), w, h, 0, upFormat, upType, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  // Leaves the active unit with no 2D texture bound.
  glBindTexture(GL_TEXTURE_2D, 0);
  width = w;
  height = h;
  internalFormat = format;
  return glGetError() == GL_NO_ERROR;
}

void Texture::release() {
  if (name != 0) glDeleteTextures(1, &name);
  name = 0;
  width = 0;
  height = 0;
  internalFormat = 0;
}

}  // namespace fx
