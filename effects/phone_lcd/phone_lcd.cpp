#include "effects/phone_lcd/phone_lcd.h"

#include <cstddef>
#include <string>

#include "effects/phone_lcd/factory.h"
#include "effects/phone_lcd/shaders.h"
#include "fx/shaders.h"

namespace fx {

namespace {

constexpr int kAutoLevelSlot = 7;
constexpr GLenum kLevelFormat = GL_RGBA16F;
constexpr int kLevelUnit = 4;

// The pre-pass reads the input and its own previous result.
constexpr int kAutoInputSlot = 0;
constexpr int kAutoPrevSlot = 1;

struct AutoUniforms {
  float max[2];  // uMax
  float fresh;   // uFresh: 1 ignores the previous result
};

const UniformField kAutoFields[] = {
    {"uMax", nullptr, 2, 1, offsetof(AutoUniforms, max)},
    {"uFresh", nullptr, 1, 1, offsetof(AutoUniforms, fresh)},
};

}  // namespace

PhoneLcd::PhoneLcd() : PassEffect(kPhoneLcdBody), levelSlot_(addTexture("uAuto", kLevelUnit)) {}

bool PhoneLcd::initExtraGL() {
  const std::string fragment = passFragmentSource(kLcdAutoBody);
  if (!autoProgram_.build(kFullscreenVertex, fragment.c_str(), "lcd-auto")) return false;
  PassDesc d;
  d.program = &autoProgram_;
  d.vertexArray = vertexArray();
  d.textures[kAutoInputSlot] = PassTexture{"uIn", 0};
  d.textures[kAutoPrevSlot] = PassTexture{"uPrev", 1};
  d.uniforms[0] = UniformBlock{kAutoFields, int(sizeof kAutoFields / sizeof kAutoFields[0])};
  return autoPass_.build(d);
}

void PhoneLcd::deinitExtraGL() {
  autoProgram_.release();
  levelTargets_[0].release();
  levelTargets_[1].release();
  fresh_ = true;
}

void PhoneLcd::prePass(const FrameContext& frame) {
  if (frame.params == nullptr || !(frame.params[kAutoLevelSlot] > 0.5f)) return;
  const Texture& first = levelTargets_[0].texture;
  if (levelTargets_[0].framebuffer == 0 || first.name == 0 || first.width != 1 || first.height != 1 ||
      first.internalFormat != kLevelFormat)
    fresh_ = true;
  if (levelTargets_[0].ensure(1, 1, kLevelFormat, false, false)) levelTargets_[1].ensure(1, 1, kLevelFormat, false, false);

  const AutoUniforms uniforms = {{frame.maxU, frame.maxV}, fresh_ ? 1.0f : 0.0f};
  PassBindings b;
  b.target = &levelTargets_[current_ ^ 1];  // the other target, so the previous result can be read
  b.framebuffer = frame.hostFramebuffer;
  b.width = 1;
  b.height = 1;
  b.textures[kAutoInputSlot] = frame.inputTexture;
  b.textures[kAutoPrevSlot] = levelTargets_[current_].texture.name;
  b.uniforms[0] = &uniforms;
  autoPass_.run(b);
  current_ ^= 1;
  fresh_ = false;
}

void PhoneLcd::bindExtra(const FrameContext&, PassBindings& bindings) {
  bindings.textures[levelSlot_] = levelTargets_[current_].texture.name;
}

Effect* createPhoneLcd() { return new PhoneLcd; }

}  // namespace fx
