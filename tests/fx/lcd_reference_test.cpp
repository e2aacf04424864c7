// The CPU reference's own foundations: its bilinear lookup against GL's on
// a real texture (which also measures the read error the look tests allow),
// and its half-float rounding.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/fx/body_render.h"
#include "tests/fx/test_pictures.h"

namespace fxtest {
namespace {

using LcdReferenceTest = GLTest;

TEST_F(LcdReferenceTest, BilinearLookupMatchesGLWithinTheDocumentedReadError) {
  // A padded RGBA8 texture read at positions inside, on and beyond its edges.
  const lcdref::Image picture = testPicture(37, 23, Opacity::Mixed);
  const lcdref::InputTexture in = lcdref::padTexture(picture, 64, 32, {0.2f, 0.9f, 0.1f, 1.0f});
  const GLuint tex = uploadTexture(in.texels);
  BodyRender r;
  ASSERT_TRUE(r.init("vec4 effect(vec2 uv) { return texture(uIn, uv * 1.3 - 0.15); }", 97, 61));
  r.ctx.inputTexture = tex;
  const std::vector<float> img = r.render();
  float worst = 0.0f;
  for (int y = 0; y < 61; ++y)
    for (int x = 0; x < 97; ++x) {
      const float u = (float(x) + 0.5f) / 97.0f, v = (float(y) + 0.5f) / 61.0f;
      const std::array<float, 4> want = lcdref::sampleLinear(in.texels, u * 1.3f - 0.15f, v * 1.3f - 0.15f);
      for (int ch = 0; ch < 4; ++ch) worst = std::max(worst, std::fabs(r.pixel(img, x, y)[ch] - want[size_t(ch)]));
    }
  std::printf("largest filtered-read difference: %.6f (%.2f/255)\n", worst, worst * 255.0f);
  EXPECT_LE(worst, lcdref::Tolerance{}.sample);
  glDeleteTextures(1, &tex);
}

TEST(LcdReferenceHalf, RoundsToNearestOrTowardsZero) {
  const struct { float in, nearest, truncated; } cases[] = {
      {1.0f / 8192.0f, 1.0f / 8192.0f, 1.0f / 8192.0f},  // exact
      {1.0f - 1.0f / 8192.0f, 1.0f, 1.0f - 1.0f / 2048.0f},
      {0.6f, 0.60009765625f, 0.599609375f},
      {0.1f, 0.0999755859375f, 0.0999755859375f},
      {1.0e-6f, 17.0f / 16777216.0f, 16.0f / 16777216.0f},  // subnormal half: steps of 2^-24
      {-0.6f, -0.60009765625f, -0.599609375f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lcdref::roundToHalf(c.in), c.nearest) << c.in;
    EXPECT_EQ(lcdref::truncateToHalf(c.in), c.truncated) << c.in;
  }
}

TEST(LcdReferenceLevel, BisectionConvergesOnTheFifteenthAndHundredThirtiethValue) {
  std::array<float, 144> v{};
  for (size_t i = 0; i < v.size(); ++i) v[i] = float((i * 37) % 144) / 144.0f;  // 0 .. 143/144, shuffled
  EXPECT_NEAR(lcdref::levelQuantile(v, 0.1f), 14.0f / 144.0f, 1.0f / 8192.0f);
  EXPECT_NEAR(lcdref::levelQuantile(v, 0.9f), 129.0f / 144.0f, 1.0f / 8192.0f);
  v.fill(2.0f);
  EXPECT_EQ(lcdref::levelQuantile(v, 0.9f), 1.0f - 1.0f / 8192.0f);
  v.fill(0.0f);
  EXPECT_EQ(lcdref::levelQuantile(v, 0.1f), 1.0f / 8192.0f);
}

}  // namespace
}  // namespace fxtest
