// The auto-level pre-pass: percentiles read back from the level target the
// pass wrote, fresh runs versus 15 % smoothing, and when the pass runs.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "effects/phone_lcd/phone_lcd.h"
#include "tests/fx/gl_fixture.h"
#include "tests/fx/test_pictures.h"

namespace fxtest {
namespace {

constexpr float kStep = 1.0f / 8192.0f;   // bisection resolution
constexpr float kHalf = 1.0f / 2048.0f;   // one half-float step just below 1

lcdref::LevelTexel readLevel(const fx::PhoneLcd& lcd) {
  float texel[4] = {};
  glBindTexture(GL_TEXTURE_2D, lcd.levelTarget(lcd.current()).texture.name);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texel);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(texel[2], 0.0f);
  EXPECT_EQ(texel[3], 1.0f);
  return {texel[0], texel[1]};
}

// A stored level is the written value rounded to a half float, to nearest
// or towards zero depending on the GL implementation.
::testing::AssertionResult storedAsHalf(float stored, float written) {
  if (stored == lcdref::roundToHalf(written) || stored == lcdref::truncateToHalf(written))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << stored << " is not " << written << " as a half float";
}

class AutoLevel : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    LogCapture::install();
    canvas.create(16, 9);
    ASSERT_TRUE(lcd.initGL(lcdSetup()));
  }
  void TearDown() override {
    lcd.deinitGL();
    for (GLuint t : textures) glDeleteTextures(1, &t);
    canvas.release();
    EXPECT_TRUE(LogCapture::lines().empty());
    GLTest::TearDown();
  }
  GLuint upload(const lcdref::Image& img, GLenum format = GL_RGBA8) {
    textures.push_back(uploadTexture(img, format));
    return textures.back();
  }
  // One rendered frame of `tex` with Auto Level on (or as given).
  void frame(GLuint tex, float autoLevel = 1.0f, float maxU = 1.0f, float maxV = 1.0f) {
    lcdref::LookSettings s;
    s.autoLevel = autoLevel;
    Frame f(canvas, tex, maxU, maxV, s);
    lcd.render(f.ctx);
  }

  Canvas canvas;
  fx::PhoneLcd lcd;
  std::vector<GLuint> textures;
};

TEST_F(AutoLevel, UniformFrameStoresItsLumaAndKeepsTheFixedCut) {
  const lcdref::Image grey = flatPicture(40, 30, 0.5f, 0.5f, 0.5f, 1.0f);
  frame(upload(grey));
  const lcdref::LevelTexel got = readLevel(lcd);
  const float luma = 128.0f / 255.0f;
  EXPECT_NEAR(got.low, luma, kStep + kHalf);
  EXPECT_NEAR(got.high, luma, kStep + kHalf);
  EXPECT_LT(got.high - got.low, 0.05f);
  const std::array<float, 144> v = lcdref::levelSamples(lcdref::wholeTexture(grey));
  EXPECT_TRUE(storedAsHalf(got.low, lcdref::levelQuantile(v, 0.1f)));
  EXPECT_TRUE(storedAsHalf(got.high, lcdref::levelQuantile(v, 0.9f)));
}

TEST_F(AutoLevel, HalfBlackHalfWhiteGivesTheBisectionLimits) {
  lcdref::Image img = flatPicture(64, 36, 0.0f, 0.0f, 0.0f, 1.0f);
  for (int y = 0; y < 36; ++y)
    for (int x = 32; x < 64; ++x) std::fill(img.at(x, y), img.at(x, y) + 4, 1.0f);
  frame(upload(img));
  const lcdref::LevelTexel got = readLevel(lcd);
  EXPECT_EQ(got.low, kStep);                     // 2^-13 is a half float
  EXPECT_TRUE(storedAsHalf(got.high, 1.0f - kStep));  // 1.0 when rounded to nearest
}

TEST_F(AutoLevel, NearlyTransparentSamplesCountAsBlack) {
  // Float input so that alphas around the 0.0001 cut can be expressed.
  lcdref::Image img(16, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x) {
      float* p = img.at(x, y);
      const float v = x < 4 ? 0.00008f : 0.6f;  // left quarter: alpha below the cut, colour = alpha
      const float a = x < 4 ? 0.00008f : 1.0f;
      p[0] = p[1] = p[2] = v;
      p[3] = a;
    }
  frame(upload(img, GL_RGBA32F));
  const lcdref::LevelTexel got = readLevel(lcd);
  EXPECT_EQ(got.low, kStep);  // 36 of 144 samples are luma 0
  EXPECT_NEAR(got.high, 0.6f, kStep + kHalf);
}

TEST_F(AutoLevel, SamplesSixtyPixelsInEveryHundredAndTwenty) {
  // White only where the 16x9 grid lands on a 1920x1080 input: the blend of
  // the two texels on each side of x = 120 i + 60 and y = 120 j + 60.
  lcdref::Image img(1920, 1080);
  for (float& v : img.rgba) v = 0.0f;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      img.at(x, y)[3] = 1.0f;
      const int mx = x % 120, my = y % 120;
      if ((mx == 59 || mx == 60) && (my == 59 || my == 60)) std::fill(img.at(x, y), img.at(x, y) + 3, 1.0f);
    }
  frame(upload(img));
  const lcdref::LevelTexel got = readLevel(lcd);
  // Every sample white: both percentiles at 1 - 2^-13.
  EXPECT_TRUE(storedAsHalf(got.low, 1.0f - kStep));
  EXPECT_TRUE(storedAsHalf(got.high, 1.0f - kStep));
}

TEST_F(AutoLevel, PaddedInputIsSampledOverItsUsedPartOnly) {
  const lcdref::Image picture = testPicture(100, 60, Opacity::Opaque);
  const lcdref::InputTexture in = lcdref::padTexture(picture, 128, 64, {1.0f, 1.0f, 1.0f, 1.0f});
  frame(upload(in.texels), 1.0f, in.maxU, in.maxV);
  const lcdref::LevelTexel got = readLevel(lcd);
  const lcdref::LevelRange r = lcdref::levelRange(in, lcdref::Tolerance{}.sample);
  EXPECT_GE(got.low, r.min.low - kHalf);
  EXPECT_LE(got.low, r.max.low + kHalf);
  EXPECT_GE(got.high, r.min.high - kHalf);
  EXPECT_LE(got.high, r.max.high + kHalf);
  EXPECT_LT(got.high, 0.95f);  // the white padding never reached the samples
}

TEST_F(AutoLevel, FirstRunIsFreshThenMovesFifteenPercentPerFrame) {
  const GLuint dark = upload(flatPicture(16, 9, 0.2f, 0.2f, 0.2f, 1.0f));
  const GLuint light = upload(flatPicture(16, 9, 0.8f, 0.8f, 0.8f, 1.0f));
  const float d = 51.0f / 255.0f, l = 204.0f / 255.0f;  // stored RGBA8 values
  EXPECT_TRUE(lcd.fresh());
  frame(dark);
  EXPECT_FALSE(lcd.fresh());
  EXPECT_NEAR(readLevel(lcd).low, d, kStep + kHalf);
  lcdref::LevelTexel chain = readLevel(lcd);
  for (int n = 1; n <= 12; ++n) {
    frame(light);
    const lcdref::LevelTexel got = readLevel(lcd);
    const lcdref::LevelTexel measured = {l, l};
    chain = {chain.low * 0.85f + measured.low * 0.15f, chain.high * 0.85f + measured.high * 0.15f};
    const float closedForm = l - (l - d) * float(std::pow(0.85, n));
    EXPECT_NEAR(got.low, closedForm, 4e-3f) << "frame " << n;  // truncation losses decay by 0.85 a frame
    // Each stored step may lose up to one half-float step.
    EXPECT_NEAR(got.low, chain.low, kHalf) << "frame " << n;
    EXPECT_NEAR(got.high, chain.high, kHalf) << "frame " << n;
    chain = got;  // continue from what the GPU stored
  }
}

TEST_F(AutoLevel, ResetAndGLReleaseMakeTheNextRunFresh) {
  const GLuint dark = upload(flatPicture(16, 9, 0.1f, 0.1f, 0.1f, 1.0f));
  const GLuint light = upload(flatPicture(16, 9, 0.9f, 0.9f, 0.9f, 1.0f));
  const float l = 230.0f / 255.0f;
  frame(dark);
  frame(light);
  EXPECT_LT(readLevel(lcd).low, 0.3f);  // smoothed, far from the light frame

  lcd.reset();
  EXPECT_TRUE(lcd.fresh());
  frame(light);
  EXPECT_NEAR(readLevel(lcd).low, l, kStep + kHalf);

  frame(dark);
  lcd.deinitGL();
  EXPECT_TRUE(lcd.fresh());
  EXPECT_FALSE(lcd.levelTarget(0).usable());
  EXPECT_FALSE(lcd.levelTarget(1).usable());
  ASSERT_TRUE(lcd.initGL(lcdSetup()));
  frame(light);
  EXPECT_NEAR(readLevel(lcd).low, l, kStep + kHalf);
}

TEST_F(AutoLevel, OffDrawsNothingAndResumesSmoothingWhenBackOn) {
  const GLuint dark = upload(flatPicture(16, 9, 0.2f, 0.2f, 0.2f, 1.0f));
  const GLuint light = upload(flatPicture(16, 9, 0.8f, 0.8f, 0.8f, 1.0f));
  frame(dark, 0.0f);
  EXPECT_FALSE(lcd.levelTarget(0).usable());  // never ran, nothing created
  EXPECT_EQ(lcd.current(), 0);
  EXPECT_TRUE(lcd.fresh());

  frame(dark);
  const int current = lcd.current();
  const lcdref::LevelTexel before = readLevel(lcd);
  frame(light, 0.5f);  // 0.5 is still off
  EXPECT_EQ(lcd.current(), current);
  EXPECT_FALSE(lcd.fresh());
  EXPECT_EQ(readLevel(lcd).low, before.low);

  frame(light);  // not fresh: 15 % of the way
  EXPECT_NEAR(readLevel(lcd).low, before.low + 0.15f * (204.0f / 255.0f - before.low), 2e-3f);
}

}  // namespace
}  // namespace fxtest
