/*
 * Finds and reads textures a plugin left in the shared context, and puts back the 2D binding each
 * function changed. findTexture walks texture names from 1 up to a freshly generated name, binds
 * each live one to probe its level-0 size and format, and then deletes that generated name again.
 * readTexture copies one texture's level 0 into a tightly packed byte vector.
 */
#include "host/gl_lookup.h"

#include <GL/glew.h>

namespace host {

uint32_t findTexture(int width, int height, uint32_t internalFormat) {
  // Drains up to 16 errors already queued, so the check after each bind below sees only that
  // bind's error.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  GLuint next = 0;
  glGenTextures(1, &next);  // one past every name handed out so far
  GLuint found = 0;
  for (GLuint n = 1; n < next && !found; ++n) {
    if (!glIsTexture(n)) continue;
    glBindTexture(GL_TEXTURE_2D, n);
    if (glGetError() != GL_NO_ERROR) continue;  // a texture of another target
    GLint w = 0, h = 0, f = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &f);
    // The scan stops at the first match, so the lowest-named matching texture wins.
    if (w == width && h == height && GLuint(f) == internalFormat) found = n;
  }
  glDeleteTextures(1, &next);
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  return found;
}

std::vector<uint8_t> readTexture(uint32_t texture, int width, int height, uint32_t format) {
  // Any format other than GL_RED is sized as four bytes per texel.
  const size_t channels = format == GL_RED ? 1 : 4;
  std::vector<uint8_t> px(size_t(width) * size_t(height) * channels);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  // With alignment 1, rows carry no padding. For example, a 3-texel-wide GL_RED row takes 3 bytes,
  // not 4.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, px.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  return px;
}

}  // namespace host
