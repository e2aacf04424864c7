// Renders a small test effect body through fx::PassEffect into a float
// canvas, so prelude and header functions can be read back as numbers.
#pragma once
#include <memory>
#include <vector>

#include "fx/pass_effect.h"
#include "tests/fx/gl_fixture.h"

namespace fxtest {

struct BodyRender {
  std::unique_ptr<fx::PassEffect> effect;
  Canvas canvas;
  std::vector<float> params = std::vector<float>(32, 0.0f);
  fx::SubjectUniforms subject;
  fx::FrameContext ctx;

  // Builds the body; false when it does not compile.
  bool init(const char* body, int width, int height) {
    effect = std::make_unique<fx::PassEffect>(body);
    canvas.create(width, height, GL_RGBA32F);
    ctx.width = width;
    ctx.height = height;
    ctx.subject = &subject;
    ctx.hostFramebuffer = canvas.fbo;
    ctx.params = params.data();
    return effect->initGL(lcdSetup());
  }
  std::vector<float> render() {
    effect->render(ctx);
    return canvas.readRGBA32F();
  }
  const float* pixel(const std::vector<float>& img, int x, int y) const {
    return &img[(size_t(y) * size_t(canvas.width) + size_t(x)) * 4];
  }
  ~BodyRender() {
    if (effect) effect->deinitGL();
    canvas.release();
  }
};

}  // namespace fxtest
