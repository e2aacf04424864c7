/*
 * Provides the scaffolding for the GPU tests. GLTest makes a fresh headless context for each test
 * and checks the GL error state when the test ends. Canvas builds a framebuffer backed by a
 * texture, clears it to a colour that shows through, and reads it back as bytes or floats.
 * uploadTexture turns a reference image into a sampled texture, LogCapture collects host log
 * lines, and Frame fills a FrameContext that points into itself. Canvas, uploadTexture and Frame
 * all need the context from GLTest::SetUp to be current.
 */
#include "tests/fx/gl_fixture.h"

#include <string>

#include "host/frame_renderer.h"
#include "host/headless_gl.h"
#include "fx/log.h"
#include "plugin/effect_desc.h"

namespace fxtest {

namespace {
// Only one context exists at a time: SetUp creates it for each test and TearDown deletes it.
host::HeadlessGL* g_gl = nullptr;
}

void GLTest::SetUp() {
  g_gl = new host::HeadlessGL;
  std::string error;
  // A fatal failure here ends SetUp, and gtest then skips the test body.
  ASSERT_TRUE(g_gl->create(error)) << error;
}

void GLTest::TearDown() {
  // This runs before the context is deleted, because glGetError needs a current context. It
  // catches any error flag the test left behind.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  delete g_gl;
  g_gl = nullptr;
}

void Canvas::create(int w, int h, GLenum internalFormat) {
  width = w;
  height = h;
  format = internalFormat;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, w, h);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);  // anything a pass fails to cover shows
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void Canvas::release() {
  // The names are zeroed afterwards, so a second release deletes nothing.
  if (fbo) glDeleteFramebuffers(1, &fbo);
  if (texture) glDeleteTextures(1, &texture);
  fbo = texture = 0;
}

std::vector<uint8_t> Canvas::readRGBA8() const { return host::readFramebufferRGBA8(fbo, width, height); }

std::vector<float> Canvas::readRGBA32F() const {
  std::vector<float> out(size_t(width) * size_t(height) * 4);
  GLint saved = 0;
  // The caller's read binding is restored afterwards, so reading back never changes the GL state
  // the code under test relies on.
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saved);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(saved));
  return out;
}

GLuint uploadTexture(const lcdref::Image& image, GLenum internalFormat) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // RGBA8 input is converted to bytes first. Other formats are uploaded as floats, and GL converts
  // them to the internal format.
  if (internalFormat == GL_RGBA8) {
    const std::vector<uint8_t> bytes = lcdref::toRGBA8(image);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), image.width, image.height, 0, GL_RGBA, GL_FLOAT,
                 image.rgba.data());
  }
  // This puts back GL's default unpack alignment, so later uploads by the code under test see the
  // default state.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

fx::EffectSetup lcdSetup() { return fx::EffectSetup{fx::effectDesc().displayName, fx::effectDesc().paramCount}; }

std::vector<std::string>& LogCapture::lines() {
  static std::vector<std::string> captured;
  return captured;
}

void LogCapture::install() {
  lines().clear();
  // The lambda captures nothing, so it converts to the plain function pointer that SetLogCallback
  // takes.
  SetLogCallback([](char* line) { LogCapture::lines().emplace_back(line); });
  // Flushing makes the calling thread the render thread. It also delivers any lines queued earlier
  // into the list that was just cleared.
  fx::flushLog();
}

Frame::Frame(const Canvas& canvas, GLuint input, float maxU, float maxV, const lcdref::LookSettings& s) {
  const std::array<float, 8> p = s.params();
  // LookSettings supplies eight values; the other entries of params are not set here.
  for (int i = 0; i < 8; ++i) params[i] = p[size_t(i)];
  ctx.width = canvas.width;
  ctx.height = canvas.height;
  ctx.inputTexture = input;
  ctx.maxU = maxU;
  ctx.maxV = maxV;
  ctx.subject = &subject;
  ctx.hostFramebuffer = canvas.fbo;
  ctx.params = params;
  ctx.mix = s.mix;
}

}  // namespace fxtest
