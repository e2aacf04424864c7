// fx::MaskedBlur against a CPU reference of the same normalised convolution,
// on a red disc (the masked "person") over blue and green stripes: the disc's
// colour must not reach the blurred background, a mask of all person or all
// background gives the plain blur, and a radius of 0 gives the input back.
#include "fx/masked_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fx/texture.h"
#include "tests/fx/gl_counters.h"
#include "tests/fx/gl_fixture.h"

namespace fxtest {
namespace {

enum class MaskKind { Disc, AllPerson, AllBackground };

// Premultiplied RGBA and the mask (0 or 1), rows bottom first.
struct Scene {
  int w = 0, h = 0;
  lcdref::Image picture;
  std::vector<float> mask;
};

Scene discScene(int w, int h, MaskKind kind) {
  Scene s{w, h, lcdref::Image(w, h), std::vector<float>(size_t(w) * size_t(h))};
  const float cx = 0.45f * float(w), cy = 0.55f * float(h), r = 0.22f * float(std::min(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
      const bool disc = dx * dx + dy * dy < r * r;
      const bool blue = (x / 3) % 2 == 0;
      float* p = s.picture.at(x, y);
      p[0] = disc ? 1.0f : 0.0f;
      p[1] = disc || blue ? 0.0f : 1.0f;
      p[2] = !disc && blue ? 1.0f : 0.0f;
      p[3] = 1.0f;
      const bool person = kind == MaskKind::AllPerson || (kind == MaskKind::Disc && disc);
      s.mask[size_t(y) * size_t(w) + size_t(x)] = person ? 1.0f : 0.0f;
    }
  return s;
}

// The blur's grid: `scale` x `scale` pixels per texel, each tap a block of
// `step` x `step` pixels (indices clamped to the picture) whose weight is
// 1 - (the most person in it) + the floor; then a Gaussian of sigma / scale
// texels in x and in y, taps to 3 sigma, indices clamped. Returns the
// straight colour (weighted colour sum / weighted alpha sum) per texel.
// `masked` false weights every tap alike: the plain blur.
std::vector<float> reference(const Scene& s, float sigma, int scale, bool masked, int& bw, int& bh) {
  bw = (s.w + scale - 1) / scale;
  bh = (s.h + scale - 1) / scale;
  const int step = std::min(scale, 2), n = scale / step;
  auto px = [&](int x, int y) { return s.picture.at(std::clamp(x, 0, s.w - 1), std::clamp(y, 0, s.h - 1)); };
  auto mk = [&](int x, int y) { return s.mask[size_t(std::clamp(y, 0, s.h - 1)) * size_t(s.w) + size_t(std::clamp(x, 0, s.w - 1))]; };
  std::vector<double> down(size_t(bw) * size_t(bh) * 4, 0.0);
  for (int Y = 0; Y < bh; ++Y)
    for (int X = 0; X < bw; ++X)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const int x0 = X * scale + i * step, y0 = Y * scale + j * step;
          double c[4] = {}, m = 0.0;
          for (int v = 0; v < step; ++v)
            for (int u = 0; u < step; ++u) {
              for (int k = 0; k < 4; ++k) c[k] += px(x0 + u, y0 + v)[k] / double(step * step);
              m = std::max(m, double(mk(x0 + u, y0 + v)));
            }
          const double w = masked ? 1.0 - m + double(fx::kMaskedBlurFloor) : 1.0;
          for (int k = 0; k < 4; ++k) down[(size_t(Y) * size_t(bw) + size_t(X)) * 4 + size_t(k)] += w * c[k];
        }
  const double t = sigma / double(scale);
  const int reach = int(std::ceil(3.0 * t));
  std::vector<double> g(size_t(reach) + 1);
  double gsum = 0.0;
  for (int k = 0; k <= reach; ++k) {
    g[size_t(k)] = t > 0.0 ? std::exp(-0.5 * k * k / (t * t)) : (k == 0 ? 1.0 : 0.0);
    gsum += (k == 0 ? 1.0 : 2.0) * g[size_t(k)];
  }
  auto pass = [&](const std::vector<double>& in, int dx, int dy) {
    std::vector<double> out(in.size(), 0.0);
    for (int Y = 0; Y < bh; ++Y)
      for (int X = 0; X < bw; ++X)
        for (int k = -reach; k <= reach; ++k) {
          const int sx = std::clamp(X + k * dx, 0, bw - 1), sy = std::clamp(Y + k * dy, 0, bh - 1);
          for (int c = 0; c < 4; ++c)
            out[(size_t(Y) * size_t(bw) + size_t(X)) * 4 + size_t(c)] +=
                g[size_t(std::abs(k))] / gsum * in[(size_t(sy) * size_t(bw) + size_t(sx)) * 4 + size_t(c)];
        }
    return out;
  };
  const std::vector<double> blurred = pass(pass(down, 1, 0), 0, 1);
  std::vector<float> straight(size_t(bw) * size_t(bh) * 3);
  for (size_t i = 0; i < size_t(bw) * size_t(bh); ++i)
    for (int c = 0; c < 3; ++c) straight[i * 3 + size_t(c)] = float(blurred[i * 4 + size_t(c)] / blurred[i * 4 + 3]);
  return straight;
}

// The blur's straight colour per texel, read back from its target.
std::vector<float> readStraight(const fx::MaskedBlur& blur) {
  const fx::RenderTarget& t = blur.target();
  std::vector<float> sums(size_t(t.texture.width) * size_t(t.texture.height) * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
  glReadPixels(0, 0, t.texture.width, t.texture.height, GL_RGBA, GL_FLOAT, sums.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  std::vector<float> straight(sums.size() / 4 * 3);
  for (size_t i = 0; i < sums.size() / 4; ++i)
    for (int c = 0; c < 3; ++c) straight[i * 3 + size_t(c)] = sums[i * 4 + 3] > 0.0f ? sums[i * 4 + size_t(c)] / sums[i * 4 + 3] : -1.0f;
  return straight;
}

// One scene uploaded and blurred on the GPU.
struct BlurRig {
  GLuint vao = 0, input = 0;
  fx::Texture mask;
  Canvas host;
  fx::MaskedBlur blur;

  bool start(const Scene& s) {
    glGenVertexArrays(1, &vao);
    input = uploadTexture(s.picture);
    std::vector<uint8_t> bytes(s.mask.size());
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(s.mask[i] * 255.0f + 0.5f);
    host.create(s.w, s.h);
    return mask.create(s.w, s.h, GL_R8, true, false, bytes.data()) && blur.initGL(vao);
  }
  bool render(const Scene& s, float sigma) {
    fx::MaskedBlurInput in;
    in.input = input;
    in.mask = mask.name;
    in.width = s.w;
    in.height = s.h;
    in.radius = sigma * 2.0f * 1080.0f / float(std::min(s.w, s.h));
    in.hostFramebuffer = host.fbo;
    return blur.render(in);
  }
  ~BlurRig() {
    blur.deinitGL();
    mask.release();
    host.release();
    if (input) glDeleteTextures(1, &input);
    if (vao) glDeleteVertexArrays(1, &vao);
  }
};

using MaskedBlurTest = GLTest;

constexpr int kW = 96, kH = 64;
constexpr float kBound = 2.0f / 255.0f;  // RGBA16F sums and 8-bit filtering

TEST_F(MaskedBlurTest, MatchesTheNormalisedConvolutionAndKeepsTheDiscOutOfTheBackground) {
  struct Case {
    const char* name;
    float sigma;  // output pixels
    MaskKind mask;
  } cases[] = {
      {"full size, disc", 1.5f, MaskKind::Disc},        {"half size, disc", 5.0f, MaskKind::Disc},
      {"quarter size, disc", 10.0f, MaskKind::Disc},    {"eighth size, disc", 17.0f, MaskKind::Disc},
      {"all person", 5.0f, MaskKind::AllPerson},        {"all background", 5.0f, MaskKind::AllBackground},
      {"all person, quarter size", 10.0f, MaskKind::AllPerson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene s = discScene(kW, kH, c.mask);
    BlurRig run;
    ASSERT_TRUE(run.start(s));
    ASSERT_TRUE(run.render(s, c.sigma));
    const int scale = fx::maskedBlurScale(c.sigma);
    ASSERT_EQ(run.blur.scale(), scale);
    int bw = 0, bh = 0;
    const std::vector<float> want = reference(s, c.sigma, scale, true, bw, bh);
    ASSERT_EQ(run.blur.target().texture.width, bw);
    ASSERT_EQ(run.blur.target().texture.height, bh);
    const std::vector<float> got = readStraight(run.blur);
    float worst = 0.0f;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
    EXPECT_LE(worst, kBound);

    // A mask of all person or all background gives the plain blur.
    const std::vector<float> plain = reference(s, c.sigma, scale, false, bw, bh);
    if (c.mask != MaskKind::Disc) {
      worst = 0.0f;
      for (size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::fabs(got[i] - plain[i]));
      EXPECT_LE(worst, kBound) << "against the unmasked blur";
      continue;
    }
    // The background holds no red, where the unmasked blur smears the disc
    // out far enough to show (so the scene can tell the two apart).
    float red = 0.0f, plainRed = 0.0f;
    for (int Y = 0; Y < bh; ++Y)
      for (int X = 0; X < bw; ++X) {
        bool person = false;
        for (int y = Y * scale; y < std::min(kH, (Y + 1) * scale); ++y)
          for (int x = X * scale; x < std::min(kW, (X + 1) * scale); ++x) person = person || s.mask[size_t(y) * kW + size_t(x)] > 0.0f;
        if (person) continue;
        red = std::max(red, got[(size_t(Y) * size_t(bw) + size_t(X)) * 3]);
        plainRed = std::max(plainRed, plain[(size_t(Y) * size_t(bw) + size_t(X)) * 3]);
      }
    EXPECT_LE(red, kBound) << "the person's red reaches the blurred background";
    EXPECT_GE(plainRed, 0.1f);
  }
}

TEST_F(MaskedBlurTest, RadiusZeroIsTheInput) {
  const Scene s = discScene(kW, kH, MaskKind::Disc);
  BlurRig run;
  ASSERT_TRUE(run.start(s));
  ASSERT_TRUE(run.render(s, 0.0f));
  ASSERT_EQ(run.blur.target().texture.width, kW);
  const std::vector<float> got = readStraight(run.blur);
  float worst = 0.0f;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::fabs(got[(size_t(y) * kW + size_t(x)) * 3 + size_t(c)] - s.picture.at(x, y)[c]));
  // Software samplers place a pixel's centre to within 1/256 of a texel or
  // so, which mixes a few 1/256 of a neighbour into pixels at the disc's edge.
  EXPECT_LE(worst, 3.0f / 255.0f);
}

// Targets come with the first render and again only when the size or the
// fraction changes; deinitGL takes every one of them.
TEST_F(MaskedBlurTest, TargetsOnlyOnASizeChangeAndAllGoAtRelease) {
  const Scene s = discScene(kW, kH, MaskKind::Disc);
  BlurRig run;
  ASSERT_TRUE(run.start(s));
  {
    GLCounters count;
    ASSERT_TRUE(run.render(s, 5.0f));
    EXPECT_EQ(GLCounters::genFramebuffers, 2);
  }
  {
    GLCounters count;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run.render(s, 5.0f + 0.5f * float(i % 2)));
    EXPECT_EQ(GLCounters::genFramebuffers + GLCounters::deleteFramebuffers, 0) << "same size and fraction";
  }
  {
    GLCounters count;
    ASSERT_TRUE(run.render(s, 10.0f));  // a quarter instead of half the size
    EXPECT_EQ(GLCounters::genFramebuffers, 2);
    EXPECT_EQ(GLCounters::deleteFramebuffers, 2);
  }
  const GLuint texture = run.blur.texture();
  ASSERT_TRUE(glIsTexture(texture));
  GLCounters count;
  run.blur.deinitGL();
  EXPECT_EQ(GLCounters::deleteFramebuffers, 2);
  EXPECT_EQ(GLCounters::deleteProgram, 2);
  EXPECT_FALSE(glIsTexture(texture));
  EXPECT_EQ(run.blur.texture(), 0u);
}

}  // namespace
}  // namespace fxtest
