// fx::PassEffect: composite, common uniforms, build failures, life cycle
// and the GL state it leaves; resetGLState.
#include "fx/pass_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "fx/gl_state.h"
#include "tests/fx/body_render.h"
#include "tests/fx/gl_counters.h"

namespace fxtest {
namespace {

using PassEffectTest = GLTest;

// The source pixel is premultiplied (0.2, 0.4, 0.6, 0.8) and the effect returns (1.5, -0.5, 0.25,
// 2.0). That clamps to (1, 0, 0.25, 1) before the mix, and the mix weight is the mix clamped to
// 0..1. For example, red at mix 0.5 is 0.2 + (1 - 0.2) * 0.5 = 0.6, and mix -1 or 2.5 acts as 0 or
// 1.
TEST_F(PassEffectTest, CompositeClampsTheEffectAndMixesOverThePremultipliedSource) {
  // Source (0.2, 0.4, 0.6, 0.8) premultiplied; the effect returns uP[0..3].
  lcdref::Image src(2, 2);
  // Fills all four texels of the 2x2 picture: i % 2 is x and i / 2 is y.
  for (int i = 0; i < 4; ++i) {
    float* p = src.at(i % 2, i / 2);
    p[0] = 0.2f, p[1] = 0.4f, p[2] = 0.6f, p[3] = 0.8f;
  }
  // A float texture keeps the source values exact, so the check can use a 1e-6 bound.
  const GLuint tex = uploadTexture(src, GL_RGBA32F);
  BodyRender r;
  ASSERT_TRUE(r.init("vec4 effect(vec2 uv) { return vec4(uP[0], uP[1], uP[2], uP[3]); }", 2, 2));
  r.ctx.inputTexture = tex;
  r.params[0] = 1.5f, r.params[1] = -0.5f, r.params[2] = 0.25f, r.params[3] = 2.0f;
  const float s[4] = {0.2f, 0.4f, 0.6f, 0.8f}, o[4] = {1.0f, 0.0f, 0.25f, 1.0f};  // o clamped
  struct Case { float mix, weight; } cases[] = {{1.0f, 1.0f}, {0.5f, 0.5f}, {0.0f, 0.0f}, {-1.0f, 0.0f}, {2.5f, 1.0f}};
  for (const Case& c : cases) {
    r.ctx.mix = c.mix;
    const std::vector<float> img = r.render();
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_NEAR(r.pixel(img, 1, 1)[ch], s[ch] + (o[ch] - s[ch]) * c.weight, 1e-6f) << "mix " << c.mix << " ch " << ch;
  }
  glDeleteTextures(1, &tex);
}

// An effect that draws frames at a mix of 1 or more with the full-mix main.
class FullMixEffect : public fx::PassEffect {
 public:
  // Turned on in the constructor, so it is already set when initGL is called.
  explicit FullMixEffect(const char* body) : fx::PassEffect(body) { enableFullMixMain(); }
};

// Two effects share one body, one with the plain main and one with the full-mix main. At mix 1 or
// more the full-mix one must give exactly the clamped effect value. Below 1 it must match the
// plain one bit for bit.
TEST_F(PassEffectTest, FullMixMainDrawsTheClampedEffectExactlyAndMixesBelowOneAsBefore) {
  // A bright source and effect values far from it, where a blend computed as
  // s + (o - s) * 1 loses the low bits of o.
  lcdref::Image src(2, 2);
  for (int i = 0; i < 4; ++i) {
    float* p = src.at(i % 2, i / 2);
    p[0] = 0.9f, p[1] = 0.7f, p[2] = 0.95f, p[3] = 1.0f;
  }
  const GLuint tex = uploadTexture(src, GL_RGBA32F);
  const char* body = "vec4 effect(vec2 uv) { return vec4(uP[0], uP[1], uP[2], uP[3]); }";
  BodyRender plain, full;
  ASSERT_TRUE(plain.init(body, 2, 2));
  // Built by hand instead of with init so the FullMixEffect subclass can be used. It copies
  // plain's context, then points subject, host framebuffer and params at full's own members so the
  // two renders share none of them.
  full.effect = std::make_unique<FullMixEffect>(body);
  full.canvas.create(2, 2, GL_RGBA32F);
  full.ctx = plain.ctx;
  full.ctx.subject = &full.subject;
  full.ctx.hostFramebuffer = full.canvas.fbo;
  full.ctx.params = full.params.data();
  ASSERT_TRUE(full.effect->initGL(lcdSetup()));
  // Values with many low bits, far from the bright source; 1.75 clamps to 1.
  const float values[4] = {0.0123456f, 1.75f, 0.000321f, 0.333333f};
  for (int i = 0; i < 4; ++i) plain.params[size_t(i)] = full.params[size_t(i)] = values[i];
  plain.ctx.inputTexture = full.ctx.inputTexture = tex;
  for (const float mix : {1.0f, 2.5f}) {
    full.ctx.mix = mix;
    const std::vector<float> img = full.render();
    // Exact equality: a 1.75 request gives 1.0, and 0.0123456 comes back unchanged.
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(full.pixel(img, 1, 1)[ch], std::min(values[ch], 1.0f)) << mix << " " << ch;
  }
  for (const float mix : {0.999f, 0.5f, 0.0f}) {
    plain.ctx.mix = full.ctx.mix = mix;
    const std::vector<float> a = plain.render(), b = full.render();
    // Every float of the two read-backs must be identical, not just close.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "mix " << mix << " at " << i;
  }
  glDeleteTextures(1, &tex);
}

// uFrame is the frame index modulo 100000, so 7250042 gives 50042. The tolerance covers the divide
// in the shader and the multiply here.
TEST_F(PassEffectTest, FrameIndexWrapsAtOneHundredThousand) {
  BodyRender r;
  ASSERT_TRUE(r.init("vec4 effect(vec2 uv) { return vec4(uFrame / 100000.0, 0.0, 0.0, 1.0); }", 1, 1));
  const struct { int64_t index; float frame; } cases[] = {
      {0, 0.0f}, {99999, 99999.0f}, {100000, 0.0f}, {100001, 1.0f}, {7250042, 50042.0f}};
  for (const auto& c : cases) {
    r.ctx.frameIndex = c.index;
    EXPECT_NEAR(r.render()[0] * 100000.0f, c.frame, 0.02f) << c.index;
  }
}

// The shader sums uP[8..31], so a nonzero sum would show parameter values leaking past the
// effect's eight.
TEST_F(PassEffectTest, ParameterSlotsBeyondTheDescriptorCountAreZero) {
  BodyRender r;
  ASSERT_TRUE(r.init(R"(
vec4 effect(vec2 uv) {
  float rest = 0.0;
  for (int i = 8; i < 32; ++i) rest += abs(uP[i]);
  return vec4(uP[0], uP[7], rest, 1.0);
})", 1, 1));
  for (float& p : r.params) p = 0.75f;  // the frame offers 32 values; only 8 belong to the effect
  const std::vector<float> img = r.render();
  // Slots 0 and 7 are the first and last of the effect's own parameters and keep the value the
  // frame offered.
  EXPECT_EQ(img[0], 0.75f);
  EXPECT_EQ(img[1], 0.75f);
  EXPECT_EQ(img[2], 0.0f);
}

// uv.x at column x is (x + 0.5) / 5, so int(uv.x * 5) is x and each of the five columns shows one
// uniform group.
TEST_F(PassEffectTest, SubjectUniformsCarryTheInitialResultAlsoWithoutARecord) {
  const char* body = R"(
vec4 effect(vec2 uv) {
  int i = int(uv.x * 5.0);
  if (i == 0) return uBox;
  if (i == 1) return vec4(uHead, uHasPerson);
  if (i == 2) return vec4(uFace.xyz, uHasFace);
  if (i == 3) return vec4(uPLum, uPerson);
  return vec4(uFLum, 1.0);
})";
  for (bool withRecord : {true, false}) {
    BodyRender r;
    ASSERT_TRUE(r.init(body, 5, 1));
    // With no subject record the uniforms must still equal the initial result, the same table as
    // with a fresh record.
    if (!withRecord) r.ctx.subject = nullptr;
    const std::vector<float> img = r.render();
    // The face column is all zero, so no face is reported.
    const float want[5][4] = {{0.3f, 0.1f, 0.7f, 0.9f}, {0.5f, 0.8f, 0.06f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f},
                              {0.1f, 0.45f, 0.9f, 0.0f}, {0.1f, 0.45f, 0.9f, 1.0f}};
    for (int x = 0; x < 5; ++x)
      for (int ch = 0; ch < 4; ++ch) EXPECT_FLOAT_EQ(r.pixel(img, x, 0)[ch], want[x][ch]) << x << "," << ch;
  }
}

// Pixel (x, y) has uv ((x + 0.5) / 8, (y + 0.5) / 6), and uv must equal the varying vUV exactly.
TEST_F(PassEffectTest, UvRunsFromBottomLeftToTopRight) {
  BodyRender r;
  ASSERT_TRUE(r.init("vec4 effect(vec2 uv) { return vec4(uv, vUV); }", 8, 6));
  const std::vector<float> img = r.render();
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const float* p = r.pixel(img, x, y);
      EXPECT_NEAR(p[0], (x + 0.5f) / 8.0f, 1e-5f);
      EXPECT_NEAR(p[1], (y + 0.5f) / 6.0f, 1e-5f);
      EXPECT_EQ(p[0], p[2]);
      EXPECT_EQ(p[1], p[3]);
    }
}

TEST_F(PassEffectTest, BrokenBodyFailsInitWithOneLabelledLine) {
  LogCapture::install();
  BodyRender r;
  EXPECT_FALSE(r.init("vec4 effect(vec2 uv) { return notDeclared; }", 1, 1));
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  // rfind with position 0 tests that the single line starts with the labelled prefix.
  EXPECT_EQ(LogCapture::lines()[0].rfind("shader 'Zun FX PhoneLCD' (fs) failed: ", 0), 0u) << LogCapture::lines()[0];
}

// deinitGL before any initGL, or twice in a row, must delete nothing, so one init costs exactly
// one program and one vertex array delete.
TEST_F(PassEffectTest, DeinitWithoutResourcesMakesNoGLCall) {
  fx::PassEffect e("vec4 effect(vec2 uv) { return vec4(uv, 0.0, 1.0); }");
  GLCounters count;
  e.deinitGL();  // before any initGL
  ASSERT_TRUE(e.initGL(lcdSetup()));
  e.deinitGL();
  e.deinitGL();  // second in a row
  EXPECT_EQ(GLCounters::deleteProgram, 1);
  EXPECT_EQ(GLCounters::deleteVertexArrays, 1);
  ASSERT_TRUE(e.initGL(lcdSetup()));  // and everything comes back
  e.deinitGL();
}

// The host leaves subtractive blending, framebuffer 0 and a 1x1 viewport. The render must still
// write the effect value unblended over the whole 4x4 canvas.
TEST_F(PassEffectTest, RenderReplacesTheFramebufferAndResetRestoresDefaults) {
  lcdref::Image src(1, 1);
  std::fill(src.rgba.begin(), src.rgba.end(), 1.0f);
  const GLuint tex = uploadTexture(src, GL_RGBA32F);
  BodyRender r;
  ASSERT_TRUE(r.init("vec4 effect(vec2 uv) { return vec4(0.25, 0.5, 0.0, 0.5); }", 4, 4));
  r.ctx.inputTexture = tex;
  // The same texture serves as the mask, so both inputs have something bound.
  r.ctx.maskTexture = tex;
  // A host that left blending, scissor and a partial colour mask on.
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glBlendEquation(GL_FUNC_SUBTRACT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, 1, 1);
  const std::vector<float> img = r.render();
  EXPECT_FLOAT_EQ(r.pixel(img, 3, 3)[0], 0.25f);  // replaced, not blended, over the whole viewport
  EXPECT_FLOAT_EQ(r.pixel(img, 3, 3)[3], 0.5f);

  // After the render the canvas framebuffer and its full viewport stay bound and blending is off.
  GLint v[4] = {};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, v);
  EXPECT_EQ(GLuint(v[0]), r.canvas.fbo);
  glGetIntegerv(GL_VIEWPORT, v);
  EXPECT_EQ(v[2], 4);
  EXPECT_EQ(v[3], 4);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));

  // More leftover state for resetGLState to clear: blend, scissor, a partial colour mask, a
  // texture on unit 5 and an unpack buffer.
  glEnable(GL_BLEND);
  glEnable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D, tex);
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  fx::resetGLState();

  glGetIntegerv(GL_CURRENT_PROGRAM, v);
  EXPECT_EQ(v[0], 0);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, v);
  EXPECT_EQ(v[0], 0);
  for (GLenum b : {GL_ARRAY_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER_BINDING}) {
    glGetIntegerv(b, v);
    EXPECT_EQ(v[0], 0) << std::hex << b;
  }
  // Units 0 through 7 must all be unbound. The loop leaves unit 7 active, so the reset runs again
  // on unit 5 to check that it makes unit 0 active.
  for (int unit = 0; unit < 8; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, v);
    EXPECT_EQ(v[0], 0) << "unit " << unit;
  }
  glActiveTexture(GL_TEXTURE5);
  fx::resetGLState();
  glGetIntegerv(GL_ACTIVE_TEXTURE, v);
  EXPECT_EQ(v[0], GL_TEXTURE0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  // Blending is back to the default add with source ONE and destination ZERO.
  glGetIntegerv(GL_BLEND_EQUATION_RGB, v);
  EXPECT_EQ(v[0], GL_FUNC_ADD);
  glGetIntegerv(GL_BLEND_SRC_RGB, v);
  EXPECT_EQ(v[0], GL_ONE);
  glGetIntegerv(GL_BLEND_DST_ALPHA, v);
  EXPECT_EQ(v[0], GL_ZERO);
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
  // Framebuffer and viewport are the caller's.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, v);
  EXPECT_EQ(GLuint(v[0]), r.canvas.fbo);
  glGetIntegerv(GL_VIEWPORT, v);
  EXPECT_EQ(v[2], 4);
  glDeleteBuffers(1, &buffer);
  glDeleteTextures(1, &tex);
}

}  // namespace
}  // namespace fxtest
