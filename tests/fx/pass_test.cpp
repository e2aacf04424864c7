// fx::Pass: textures on chosen units, a uniform block with arrays and a
// dropped uniform, output into a render target or the host framebuffer, and
// the state a run leaves behind.
#include "fx/pass.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "fx/shaders.h"
#include "fx/texture.h"
#include "tests/fx/gl_fixture.h"

namespace fxtest {
namespace {

const char* const kBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uA;
uniform sampler2D uB;
uniform vec2 uOff;
uniform float uW[3];
uniform float uUnused;  // never read: the driver drops it
void main() {
  fragColor = vec4(texture(uA, vec2(0.5)).r, texture(uB, vec2(0.5)).r, uOff.x + uW[2], uOff.y);
}
)";

struct Block {
  float unused;
  float off[2];
  float w[3];
};

const fx::UniformField kFields[] = {
    {"uUnused", nullptr, 1, 1, offsetof(Block, unused)},
    {"uOff", nullptr, 2, 1, offsetof(Block, off)},
    {"uW[0]", "uW", 1, 3, offsetof(Block, w)},
};

using PassTest = GLTest;

TEST_F(PassTest, DrawsWithTexturesOnChosenUnitsAndRestores) {
  fx::Program program;
  ASSERT_TRUE(program.build(fx::kFullscreenVertex, fx::passFragmentSource(kBody).c_str(), "pass-test"));
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  const uint8_t a = 51, b = 204;  // 0.2 and 0.8
  fx::Texture texA, texB;
  ASSERT_TRUE(texA.create(1, 1, GL_R8, false, false, &a));
  ASSERT_TRUE(texB.create(1, 1, GL_R8, false, false, &b));

  fx::PassDesc d;
  d.program = &program;
  d.vertexArray = vao;
  d.textures[0] = fx::PassTexture{"uA", 6};
  d.textures[3] = fx::PassTexture{"uB", 5};  // slot and unit differ on purpose
  d.uniforms[1] = fx::UniformBlock{kFields, 3};  // the second block alone
  fx::Pass pass;
  ASSERT_TRUE(pass.build(d));

  Canvas host;
  host.create(2, 2, GL_RGBA32F);
  const Block block = {9.0f, {0.125f, 0.75f}, {0.0f, 0.0f, 0.25f}};

  // A usable target takes the output; an empty one falls back to the host's
  // framebuffer. Either way the host's framebuffer is bound afterwards.
  for (bool usableTarget : {true, false}) {
    fx::RenderTarget target;
    if (usableTarget) {
      ASSERT_TRUE(target.create(2, 2, GL_RGBA32F, false, false));
    }
    glEnable(GL_BLEND);
    fx::PassBindings bind;
    bind.target = &target;
    bind.framebuffer = host.fbo;
    bind.width = 2;
    bind.height = 2;
    bind.textures[0] = texA.name;
    bind.textures[3] = texB.name;
    bind.uniforms[1] = &block;
    pass.run(bind);

    GLint v = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &v);
    EXPECT_EQ(GLuint(v), host.fbo) << usableTarget;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &v);
    EXPECT_EQ(v, GL_TEXTURE0);
    for (int unit : {5, 6}) {
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
      EXPECT_EQ(v, 0) << "unit " << unit;
    }
    glActiveTexture(GL_TEXTURE0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    std::vector<float> px(4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, usableTarget ? target.framebuffer : host.fbo);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_NEAR(px[0], 0.2f, 1e-6f) << usableTarget;
    EXPECT_NEAR(px[1], 0.8f, 1e-6f);
    EXPECT_EQ(px[2], 0.375f);
    EXPECT_EQ(px[3], 0.75f);
    target.release();
  }
  EXPECT_EQ(program.uniform("uUnused"), -1);

  host.release();
  texA.release();
  texB.release();
  glDeleteVertexArrays(1, &vao);
  program.release();
}

}  // namespace
}  // namespace fxtest
