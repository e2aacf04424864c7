// fx::Texture, fx::RenderTarget and drainGLErrors.
#include "fx/render_target.h"

#include <gtest/gtest.h>

#include "fx/texture.h"
#include "tests/fx/gl_counters.h"
#include "tests/fx/gl_fixture.h"

namespace fxtest {
namespace {

// Reads the current GL_FRAMEBUFFER binding, so the tests can check what create and bind leave
// behind.
GLint boundFramebuffer() {
  GLint fb = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
  return fb;
}

// Binds the texture to query one parameter and then binds 0, so it changes the 2D texture binding
// as a side effect.
GLint textureParameter(GLuint tex, GLenum name) {
  GLint v = 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
  glBindTexture(GL_TEXTURE_2D, 0);
  return v;
}

using RenderTargetTest = GLTest;

TEST_F(RenderTargetTest, EnsureWithSizeZeroOrBelowGivesOneByOne) {
  // Each dimension below 1 is raised to 1 on its own: {-3, 5} gives 1x5 and {4, 0} gives 4x1.
  const int sizes[][2] = {{0, 0}, {-3, 5}, {4, 0}};
  for (const auto& s : sizes) {
    fx::RenderTarget t;
    ASSERT_TRUE(t.ensure(s[0], s[1], GL_RGBA8, true, false));
    EXPECT_TRUE(t.usable());
    EXPECT_EQ(t.texture.width, s[0] < 1 ? 1 : s[0]);
    EXPECT_EQ(t.texture.height, s[1] < 1 ? 1 : s[1]);
    t.release();
  }
}

TEST_F(RenderTargetTest, EnsureKeepsTheTargetUnlessSizeOrFormatChange) {
  fx::RenderTarget t;
  ASSERT_TRUE(t.ensure(8, 4, GL_RGBA16F, true, false));
  const GLuint fb = t.framebuffer, tex = t.texture.name;
  {
    GLCounters count;
    EXPECT_TRUE(t.ensure(8, 4, GL_RGBA16F, false, true));  // other filter and wrap: kept
    // The matching call made no framebuffer and deleted none.
    EXPECT_EQ(GLCounters::genFramebuffers + GLCounters::deleteFramebuffers, 0);
  }
  EXPECT_EQ(t.framebuffer, fb);
  EXPECT_EQ(t.texture.name, tex);
  // The texture keeps the first call's settings, linear filtering and clamped wrap, which shows
  // ensure ignores filter and wrap when size and format match.
  EXPECT_EQ(textureParameter(tex, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(textureParameter(tex, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);

  ASSERT_TRUE(t.ensure(8, 4, GL_RGBA8, false, true));  // other format: recreated
  EXPECT_EQ(t.texture.internalFormat, GLenum(GL_RGBA8));
  // The recreated texture takes the new filter and wrap arguments: false gives nearest filtering
  // and true gives repeat.
  EXPECT_EQ(textureParameter(t.texture.name, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  EXPECT_EQ(textureParameter(t.texture.name, GL_TEXTURE_WRAP_T), GL_REPEAT);
  ASSERT_TRUE(t.ensure(9, 4, GL_RGBA8, false, true));  // other size: recreated
  EXPECT_EQ(t.texture.width, 9);
  t.release();
}

TEST_F(RenderTargetTest, CreateClearsToTransparentAndRestoresTheBinding) {
  Canvas host;
  host.create(4, 4);
  // A host framebuffer is bound and a non-zero clear colour is set, so the test can see what
  // create leaves in place.
  glBindFramebuffer(GL_FRAMEBUFFER, host.fbo);
  glClearColor(1.0f, 0.5f, 0.25f, 1.0f);
  fx::RenderTarget t;
  ASSERT_TRUE(t.create(5, 3, GL_RGBA8, false, false));
  EXPECT_EQ(boundFramebuffer(), GLint(host.fbo));
  float clear[4] = {1, 1, 1, 1};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  // The clear colour read back is all zero: create leaves the colour it cleared with, although the
  // framebuffer binding is put back.
  EXPECT_EQ(clear[0] + clear[1] + clear[2] + clear[3], 0.0f);

  Canvas view;  // read the target through its own framebuffer
  view.fbo = t.framebuffer;
  view.width = 5;
  view.height = 3;
  // Every byte of the 5x3 target reads 0, which is transparent black.
  for (uint8_t v : view.readRGBA8()) EXPECT_EQ(v, 0);
  t.release();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  host.release();
}

TEST_F(RenderTargetTest, IncompleteTargetIsLoggedReleasedAndRestoresTheBinding) {
  LogCapture::install();
  Canvas host;
  host.create(2, 2);
  glBindFramebuffer(GL_FRAMEBUFFER, host.fbo);
  fx::RenderTarget t;
  // A shared-exponent texture can be sampled but not rendered to.
  EXPECT_FALSE(t.create(5, 7, GL_RGB9_E5, false, false));
  EXPECT_EQ(boundFramebuffer(), GLint(host.fbo));
  // On failure both the framebuffer and the texture are released, so the target is empty again.
  EXPECT_EQ(t.framebuffer, 0u);
  EXPECT_EQ(t.texture.name, 0u);
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::lines()[0].rfind("fbo incomplete 0x", 0), 0u) << LogCapture::lines()[0];
  // The message carries the requested size and the format's enum value in lower-case hex.
  EXPECT_NE(LogCapture::lines()[0].find("(5x7 fmt 0x8c3d)"), std::string::npos) << LogCapture::lines()[0];

  t.bind(host.fbo);  // a failed target falls back to the host's framebuffer
  EXPECT_EQ(boundFramebuffer(), GLint(host.fbo));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  host.release();
}

TEST_F(RenderTargetTest, BindUsesTheFallbackOnlyWhenEmpty) {
  Canvas host;
  host.create(2, 2);
  fx::RenderTarget t;
  // An empty target binds the fallback framebuffer.
  t.bind(host.fbo);
  EXPECT_EQ(boundFramebuffer(), GLint(host.fbo));
  ASSERT_TRUE(t.ensure(2, 2, GL_RGBA8, false, false));
  t.bind(host.fbo);
  // Once created, the target binds its own framebuffer and ignores the fallback.
  EXPECT_EQ(boundFramebuffer(), GLint(t.framebuffer));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  t.release();
  host.release();
}

TEST_F(RenderTargetTest, ReleaseTwiceDeletesOnce) {
  fx::RenderTarget t;
  ASSERT_TRUE(t.create(2, 2, GL_RGBA8, false, false));
  const GLuint tex = t.texture.name;
  GLCounters count;
  t.release();
  t.release();
  // The first release zeroes the names, size and format, so the second release finds nothing to
  // delete.
  EXPECT_EQ(GLCounters::deleteFramebuffers, 1);
  EXPECT_FALSE(glIsTexture(tex));
  EXPECT_EQ(t.framebuffer, 0u);
  EXPECT_EQ(t.texture.name, 0u);
  EXPECT_EQ(t.texture.width, 0);
  EXPECT_EQ(t.texture.internalFormat, 0u);
}

TEST_F(RenderTargetTest, ByteTexturesUploadTightRowsAndRestoreUnpackAlignment) {
  // 3x2 GL_R8: rows of 3 bytes would be read as 4-byte aligned by default.
  const uint8_t texels[6] = {10, 20, 30, 40, 50, 60};
  fx::Texture t;
  ASSERT_TRUE(t.create(3, 2, GL_R8, true, false, texels));
  GLint align = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
  // Unpack alignment is back to its default of 4 after create, so other uploads are not affected
  // by it.
  EXPECT_EQ(align, 4);
  uint8_t back[6] = {};
  glBindTexture(GL_TEXTURE_2D, t.name);
  // Pack alignment 1 makes the 3-byte rows read back tightly; it is set back to 4 afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], texels[i]) << i;

  const uint8_t white = 255;  // the plugin's neutral mask
  // Creating again on the same object gives a 1x1 texture; a single one-byte row is read back the
  // same under any pack alignment.
  ASSERT_TRUE(t.create(1, 1, GL_R8, true, false, &white));
  glBindTexture(GL_TEXTURE_2D, t.name);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(back[0], 255);
  t.release();
}

TEST_F(RenderTargetTest, UploadErrorFailsAndTheNextReleaseDeletes) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  fx::Texture t;
  // A width beyond GL_MAX_TEXTURE_SIZE makes the upload fail, and create returns false.
  EXPECT_FALSE(t.create(maxSize + 1, 1, GL_RGBA8, false, false));
  const GLuint name = t.name;
  // The failed create keeps the name it generated, so it is release that deletes it.
  EXPECT_NE(name, 0u);
  t.release();
  EXPECT_FALSE(glIsTexture(name));
  // No GL error is left pending after the failure.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RenderTargetTest, StaleErrorsDoNotFailTheNextTexture) {
  glEnable(0xFFFF);  // GL_INVALID_ENUM left pending by someone else
  fx::Texture t;
  // create still succeeds although an error was pending before it was called.
  EXPECT_TRUE(t.create(2, 2, GL_RGBA8, false, false));
  t.release();
  glEnable(0xFFFF);
  EXPECT_EQ(fx::drainGLErrors(), GLenum(GL_NO_ERROR));
  // After drainGLErrors, glGetError has nothing left to report.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace fxtest
