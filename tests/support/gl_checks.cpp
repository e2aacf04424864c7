#include "tests/support/gl_checks.h"

#include <dirent.h>
#include <gtest/gtest.h>

namespace testhost {

void expectDefaultState(GLuint hostFbo, const char* when) {
  SCOPED_TRACE(when);
  GLint v = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &v);
  EXPECT_EQ(v, 0);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &v);
  EXPECT_EQ(v, 0);
  for (GLenum b : {GL_ARRAY_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER_BINDING}) {
    glGetIntegerv(b, &v);
    EXPECT_EQ(v, 0) << std::hex << b;
  }
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  for (int unit = 0; unit < 8; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
    EXPECT_EQ(v, 0) << "unit " << unit;
  }
  glActiveTexture(GLenum(active));
  EXPECT_EQ(active, GL_TEXTURE0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  glGetIntegerv(GL_BLEND_SRC_RGB, &v);
  EXPECT_EQ(v, GL_ONE);
  glGetIntegerv(GL_BLEND_DST_RGB, &v);
  EXPECT_EQ(v, GL_ZERO);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &v);
  EXPECT_EQ(v, GL_ONE);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &v);
  EXPECT_EQ(v, GL_ZERO);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &v);
  EXPECT_EQ(v, GL_FUNC_ADD);
  GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &v);
  EXPECT_EQ(GLuint(v), hostFbo);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

std::vector<int> liveGLObjects() {
  GLuint t = 0, f = 0, va = 0, b = 0;
  glGenTextures(1, &t);
  glGenFramebuffers(1, &f);
  glGenVertexArrays(1, &va);
  glGenBuffers(1, &b);
  GLuint p = glCreateProgram();
  std::vector<int> live(6, 0);
  for (GLuint n = 1; n < t; ++n) live[0] += glIsTexture(n) ? 1 : 0;
  for (GLuint n = 1; n < f; ++n) live[1] += glIsFramebuffer(n) ? 1 : 0;
  for (GLuint n = 1; n < va; ++n) live[2] += glIsVertexArray(n) ? 1 : 0;
  for (GLuint n = 1; n < p; ++n) {
    live[3] += glIsProgram(n) ? 1 : 0;
    live[4] += glIsShader(n) ? 1 : 0;
  }
  for (GLuint n = 1; n < b; ++n) live[5] += glIsBuffer(n) ? 1 : 0;
  glDeleteTextures(1, &t);
  glDeleteFramebuffers(1, &f);
  glDeleteVertexArrays(1, &va);
  glDeleteBuffers(1, &b);
  glDeleteProgram(p);
  return live;
}

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

}  // namespace testhost
