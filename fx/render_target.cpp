/*
 * Pairs one colour texture with a framebuffer. create always rebuilds both and checks
 * completeness, ensure rebuilds only on a size or format change, and bind falls back to a given
 * framebuffer when none was made.
 */
#include "fx/render_target.h"

#include "fx/log.h"

namespace fx {

bool RenderTarget::create(GLint w, GLint h, GLenum format, bool linear, bool repeat) {
  release();
  if (!texture.create(w, h, format, linear, repeat)) return false;
  glGenFramebuffers(1, &framebuffer);
  // The caller's binding is saved so that making a target mid-frame does not redirect later draws.
  GLint saved = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
    return true;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
  log("fbo incomplete 0x%x (%dx%d fmt 0x%x)", status, w, h, format);
  release();
  return false;
}

bool RenderTarget::ensure(GLint w, GLint h, GLenum format, bool linear, bool repeat) {
  // Sizes are clamped as Texture::create clamps them, so a request of 0 by 720 matches an existing
  // 1 by 720 target instead of recreating it each frame.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (framebuffer != 0 && texture.name != 0 && texture.width == w && texture.height == h &&
      texture.internalFormat == format)
    return true;
  return create(w, h, format, linear, repeat);
}

void RenderTarget::bind(GLuint fallback) const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer != 0 ? framebuffer : fallback);
}

void RenderTarget::release() {
  if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
  framebuffer = 0;
  texture.release();
}

}  // namespace fx
