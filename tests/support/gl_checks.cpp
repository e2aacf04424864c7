/*
 * Queries the current GL context and reports, one line per item, the state that differs from what
 * a host expects after a plugin call, and counts live objects of each kind. An empty string from
 * glStateDifferences means every check passed. countLiveGLObjects probes names up to a margin past
 * the highest fresh name seen so far, which it keeps in a static across calls; describe formats
 * those counts on one line.
 */
#include "tests/support/gl_checks.h"

#include <cstdio>

namespace fxcheck {

namespace {

// Appends a line only on mismatch, with both values in decimal and hex.
void expectInt(std::string& out, GLenum what, GLint want, const char* name) {
  GLint v = -1;
  glGetIntegerv(what, &v);
  if (v == want) return;
  char line[128];
  std::snprintf(line, sizeof line, "%s is %d (0x%x), expected %d (0x%x)\n", name, v, unsigned(v), want,
                unsigned(want));
  out += line;
}

}  // namespace

std::string glStateDifferences(GLuint hostFbo) {
  std::string out;
  expectInt(out, GL_CURRENT_PROGRAM, 0, "program");
  expectInt(out, GL_VERTEX_ARRAY_BINDING, 0, "vertex array");
  expectInt(out, GL_ARRAY_BUFFER_BINDING, 0, "array buffer");
  expectInt(out, GL_PIXEL_PACK_BUFFER_BINDING, 0, "pixel pack buffer");
  expectInt(out, GL_PIXEL_UNPACK_BUFFER_BINDING, 0, "pixel unpack buffer");
  GLint active = 0;
  // Saved because the sweep below switches units; it is restored before checking that it was
  // GL_TEXTURE0.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  for (int unit = 0; unit < 8; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    GLint t = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &t);
    if (t != 0) out += "texture " + std::to_string(t) + " left on unit " + std::to_string(unit) + "\n";
  }
  glActiveTexture(GLenum(active));
  if (active != GL_TEXTURE0) out += "active texture unit " + std::to_string(active - GL_TEXTURE0) + "\n";
  if (glIsEnabled(GL_BLEND)) out += "blending on\n";
  if (glIsEnabled(GL_SCISSOR_TEST)) out += "scissor test on\n";
  // Factors and equations persist while blending is off and apply once it is enabled again, so
  // they are checked regardless.
  expectInt(out, GL_BLEND_SRC_RGB, GL_ONE, "blend source rgb");
  expectInt(out, GL_BLEND_DST_RGB, GL_ZERO, "blend destination rgb");
  expectInt(out, GL_BLEND_SRC_ALPHA, GL_ONE, "blend source alpha");
  expectInt(out, GL_BLEND_DST_ALPHA, GL_ZERO, "blend destination alpha");
  expectInt(out, GL_BLEND_EQUATION_RGB, GL_FUNC_ADD, "blend equation rgb");
  expectInt(out, GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD, "blend equation alpha");
  GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  if (!(mask[0] && mask[1] && mask[2] && mask[3])) out += "colour write mask not full\n";
  expectInt(out, GL_DRAW_FRAMEBUFFER_BINDING, GLint(hostFbo), "draw framebuffer");
  // Reading errors clears them, so this drains the queue: a later call will not report the same
  // errors again.
  for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
    char line[48];
    std::snprintf(line, sizeof line, "GL error 0x%04x queued\n", e);
    out += line;
  }
  return out;
}

GLObjectCounts countLiveGLObjects() {
  // A fresh name is either past every name in use or the lowest free one
  // (drivers that reuse names), so search past the highest fresh name seen
  // with a margin for names handed out since.
  static GLuint highest = 0;
  // Each fresh name is skipped when counting its own kind and deleted before returning, so the
  // probe does not count itself.
  GLuint t = 0, f = 0, va = 0, b = 0;
  glGenTextures(1, &t);
  glGenFramebuffers(1, &f);
  glGenVertexArrays(1, &va);
  glGenBuffers(1, &b);
  GLuint p = glCreateProgram();
  for (GLuint n : {t, f, va, b, p}) highest = n > highest ? n : highest;
  // Example: if the fresh names are at most 40 and no higher name was seen before, end is 296 and
  // names 1 to 295 are probed.
  const GLuint end = highest + 256;
  GLObjectCounts c;
  for (GLuint n = 1; n < end; ++n) {
    if (n != t) c.textures += glIsTexture(n) ? 1 : 0;
    if (n != f) c.framebuffers += glIsFramebuffer(n) ? 1 : 0;
    if (n != va) c.vertexArrays += glIsVertexArray(n) ? 1 : 0;
    if (n != b) c.buffers += glIsBuffer(n) ? 1 : 0;
    // Programs and shaders share one name space, so the fresh program name is skipped for both.
    if (n != p) {
      c.programs += glIsProgram(n) ? 1 : 0;
      c.shaders += glIsShader(n) ? 1 : 0;
    }
  }
  glDeleteTextures(1, &t);
  glDeleteFramebuffers(1, &f);
  glDeleteVertexArrays(1, &va);
  glDeleteBuffers(1, &b);
  glDeleteProgram(p);
  return c;
}

std::string describe(const GLObjectCounts& c) {
  char line[160];
  std::snprintf(line, sizeof line, "textures %d framebuffers %d vertex arrays %d buffers %d programs %d shaders %d",
                c.textures, c.framebuffers, c.vertexArrays, c.buffers, c.programs, c.shaders);
  return line;
}

}  // namespace fxcheck
