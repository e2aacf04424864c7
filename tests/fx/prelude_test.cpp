// The shared GLSL prelude and effect header, evaluated on the GPU and
// compared with CPU versions written from their definitions.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/fx/body_render.h"

namespace fxtest {
namespace {

float fract(float v) { return v - std::floor(v); }

float hash12(float x, float y) {
  float p[3] = {fract(x * 0.1031f), fract(y * 0.1031f), fract(x * 0.1031f)};
  const float d = p[0] * (p[1] + 33.33f) + p[1] * (p[2] + 33.33f) + p[2] * (p[0] + 33.33f);
  for (float& c : p) c += d;
  return fract((p[0] + p[1]) * p[2]);
}

float hash11(float p) {
  p = fract(p * 0.1031f);
  p *= p + 33.33f;
  p *= p + p;
  return fract(p);
}

float noise(float x, float y) {
  const float ix = std::floor(x), iy = std::floor(y), fx = x - ix, fy = y - iy;
  const float ux = fx * fx * (3.0f - 2.0f * fx), uy = fy * fy * (3.0f - 2.0f * fy);
  const float a = hash12(ix, iy), b = hash12(ix + 1, iy), c = hash12(ix, iy + 1), d = hash12(ix + 1, iy + 1);
  const float bottom = a + (b - a) * ux, top = c + (d - c) * ux;
  return bottom + (top - bottom) * uy;
}

// Hash outputs wrap at 1: compare on the circle.
float wrapDistance(float a, float b) {
  const float d = std::fabs(a - b);
  return std::min(d, 1.0f - d);
}

using PreludeTest = GLTest;

TEST_F(PreludeTest, HashesAndNoiseMatchTheirDefinitions) {
  BodyRender r;
  ASSERT_TRUE(r.init(R"(
vec4 effect(vec2 uv) {
  vec2 p = floor(uv * uRes) * 0.37 + vec2(uP[0], uP[1]);
  return vec4(fxHash12(p), fxHash22(p).x, fxHash11(p.x + p.y), fxNoise(p * 0.61));
})", 32, 16));
  r.params[0] = 1.25f;
  r.params[1] = 3.5f;
  const std::vector<float> img = r.render();
  int far = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      const float px = float(x) * 0.37f + 1.25f, py = float(y) * 0.37f + 3.5f;
      const float* g = r.pixel(img, x, y);
      // fxHash22's first component is fxHash12 with the z factor 0.0973.
      far += wrapDistance(g[0], hash12(px, py)) > 1e-2f;
      far += wrapDistance(g[2], hash11(px + py)) > 1e-2f;
      EXPECT_NEAR(g[3], noise(px * 0.61f, py * 0.61f), 3e-3f) << x << "," << y;
      EXPECT_GE(g[0], 0.0f);
      EXPECT_LT(g[1], 1.0f);
    }
  // Products reach the thousands before fract(): a float ulp there is ~1e-3,
  // and GPUs may fuse or reorder the multiply-adds.
  EXPECT_LE(far, 4);
}

TEST_F(PreludeTest, StraightColourLumaAndTheAlphaCut) {
  // Texels: alpha just below the 0.0001 cut, just above it, and a plain one.
  lcdref::Image img(3, 1);
  const float texels[3][4] = {{0.00008f, 0.00008f, 0.00008f, 0.00008f},
                              {0.0002f, 0.0002f, 0.0002f, 0.0002f},
                              {0.2f, 0.1f, 0.05f, 0.5f}};
  for (int x = 0; x < 3; ++x) std::copy(texels[x], texels[x] + 4, img.at(x, 0));
  const GLuint tex = uploadTexture(img, GL_RGBA32F);
  BodyRender r;
  ASSERT_TRUE(r.init(R"(
vec4 effect(vec2 uv) { return vec4(srcRGB(uv).rg, fxLuma(srcRGB(uv)), srcA(uv) * 1000.0); }
)", 3, 1));
  r.ctx.inputTexture = tex;
  const std::vector<float> out = r.render();
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);  // at or below the cut: black, luma 0
  EXPECT_NEAR(out[4], 1.0f, 1e-4f);
  EXPECT_NEAR(out[6], 1.0f, 1e-4f);
  EXPECT_NEAR(out[8], 0.4f, 1e-6f);
  EXPECT_NEAR(out[9], 0.2f, 1e-6f);
  EXPECT_NEAR(out[10], 0.4f * 0.2126f + 0.2f * 0.7152f + 0.1f * 0.0722f, 1e-6f);
  glDeleteTextures(1, &tex);
}

TEST_F(PreludeTest, ScanStripesFollowTheOutputHeight) {
  for (int height : {100, 1280, 2160}) {
    BodyRender r;
    ASSERT_TRUE(r.init("vec4 effect(vec2 uv) { return vec4(scanV(uv * uRes, uP[0]), scanV(uv * uRes, 0.0), 0.0, 1.0); }",
                       12, height));
    r.params[0] = 1.0f;
    const std::vector<float> img = r.render();
    const double period = std::max(2.0, height / 640.0);
    for (int x = 0; x < 12; ++x) {
      const double s = 0.5 + 0.5 * std::cos(6.2831853 * (x + 0.5) / period);
      EXPECT_NEAR(r.pixel(img, x, height / 2)[0], 1.0 - 0.22 * s, 1e-4) << "height " << height << " x " << x;
      EXPECT_EQ(r.pixel(img, x, height / 2)[1], 1.0f);
    }
  }
}

TEST_F(PreludeTest, AutoLevelMapsThePercentileRange) {
  BodyRender r;
  ASSERT_TRUE(r.init("vec4 effect(vec2 uv) { return vec4(autoLevel(uP[0], vec3(uP[1], uP[2], uP[3])), 0.0, 0.0, 1.0); }",
                     1, 1));
  const struct { float l, lo, mid, hi, want; } cases[] = {
      {0.5f, 0.2f, 0.9f, 0.8f, 0.5f},    // (0.5 - 0.2) / 0.6; the middle value is not read
      {0.1f, 0.2f, 0.0f, 0.8f, 0.0f},    // clamped below
      {0.95f, 0.2f, 0.0f, 0.8f, 1.0f},   // clamped above
      {0.54f, 0.5f, 0.0f, 0.5f, 0.5f},   // equal percentiles: divided by 0.08
      {0.52f, 0.5f, 0.0f, 0.53f, 0.25f}, // narrower than 0.08 counts as 0.08
  };
  for (const auto& c : cases) {
    r.params[0] = c.l, r.params[1] = c.lo, r.params[2] = c.mid, r.params[3] = c.hi;
    EXPECT_NEAR(r.render()[0], c.want, 1e-5f) << c.l << " in " << c.lo << ".." << c.hi;
  }
}

TEST_F(PreludeTest, StripeWithZeroDutyMarksOnlyPeriodStarts) {
  BodyRender r;
  ASSERT_TRUE(r.init("vec4 effect(vec2 uv) { float c = floor(uv.x * uRes.x); return vec4(fxStripe(c, 4.0, 0.0), fxStripe(c, 4.0, 0.5), 0.0, 1.0); }",
                     12, 1));
  const std::vector<float> img = r.render();
  for (int x = 0; x < 12; ++x) {
    EXPECT_EQ(img[size_t(x) * 4], x % 4 == 0 ? 1.0f : 0.0f) << x;
    EXPECT_EQ(img[size_t(x) * 4 + 1], x % 4 <= 2 ? 1.0f : 0.0f) << x;
  }
}

TEST_F(PreludeTest, SourceIsReadInsideTheUsedPartOfAPaddedTexture) {
  // 2x2 picture in a 4x4 texture whose padding is bright: srcPM(1, 1) reads
  // the corner (uMax) of the used part, and positions beyond it are clamped.
  lcdref::Image picture(2, 2);
  for (float& v : picture.rgba) v = 0.5f;
  const lcdref::InputTexture in = lcdref::padTexture(picture, 4, 4, {1.0f, 1.0f, 1.0f, 1.0f});
  const GLuint tex = uploadTexture(in.texels, GL_RGBA32F);
  BodyRender r;
  ASSERT_TRUE(r.init("vec4 effect(vec2 uv) { return vec4(srcPM(vec2(1.0)).r, srcPM(vec2(3.0, -2.0)).r, srcPM(vec2(0.5)).r, 1.0); }",
                     1, 1));
  r.ctx.inputTexture = tex;
  r.ctx.maxU = in.maxU;
  r.ctx.maxV = in.maxV;
  const std::vector<float> out = r.render();
  const float corner = lcdref::sampleLinear(in.texels, in.maxU, in.maxV)[0];  // half padding at the seam
  EXPECT_NEAR(out[0], corner, 1e-6f);
  EXPECT_NEAR(out[1], lcdref::sampleLinear(in.texels, in.maxU, 0.0f)[0], 1e-6f);
  EXPECT_NEAR(out[2], 0.5f, 1e-6f);
  glDeleteTextures(1, &tex);
}

}  // namespace
}  // namespace fxtest
