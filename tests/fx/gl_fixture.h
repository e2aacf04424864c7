// Shared pieces of the GPU tests: a real headless GL 4.1 core context per
// test, an offscreen "host framebuffer" to render into and read back, and a
// capture of the host log.
#pragma once
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fx/effect.h"
#include "fx/frame_context.h"
#include "tests/support/lcd_reference.h"

namespace fxtest {

class GLTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A framebuffer with one colour texture, standing in for the host's.
struct Canvas {
  GLuint fbo = 0;
  GLuint texture = 0;
  int width = 0;
  int height = 0;
  GLenum format = GL_RGBA8;

  void create(int w, int h, GLenum internalFormat = GL_RGBA8);
  void release();
  std::vector<uint8_t> readRGBA8() const;
  std::vector<float> readRGBA32F() const;
};

// Uploads a premultiplied float image (GL row order) as a linear-filtered,
// clamp-to-edge texture: RGBA8 (host-like) or RGBA32F.
GLuint uploadTexture(const lcdref::Image& image, GLenum internalFormat = GL_RGBA8);

// Log lines since install(); the calling thread becomes the render thread.
struct LogCapture {
  static std::vector<std::string>& lines();
  static void install();
};

// What the plugin instance would tell the Phone LCD effect at GL start: the
// library descriptor's display name and parameter count.
fx::EffectSetup lcdSetup();

// A frame context for rendering `input` into `canvas`.
struct Frame {
  fx::SubjectUniforms subject;
  float params[8] = {};
  fx::FrameContext ctx;
  Frame(const Canvas& canvas, GLuint input, float maxU, float maxV, const lcdref::LookSettings& s);
  Frame(const Frame&) = delete;  // ctx points into this object
  Frame& operator=(const Frame&) = delete;
};

}  // namespace fxtest
