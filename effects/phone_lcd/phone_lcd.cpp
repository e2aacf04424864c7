#include "effects/phone_lcd/phone_lcd.h"

#include <string>

#include "effects/phone_lcd/factory.h"
#include "effects/phone_lcd/shaders.h"
#include "fx/gl_state.h"
#include "fx/shaders.h"

namespace fx {

namespace {
constexpr int kAutoLevelSlot = 7;
constexpr GLenum kLevelFormat = GL_RGBA16F;
constexpr int kLevelUnit = 4;
}  // namespace

PhoneLcd::PhoneLcd() : PassEffect(kPhoneLcdBody) {}

bool PhoneLcd::initExtraGL() {
  const std::string fragment = passFragmentSource(kLcdAutoBody);
  return autoProgram_.build(kFullscreenVertex, fragment.c_str(), "lcd-auto");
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

  glDisable(GL_BLEND);
  // Written into the other target so the previous result can be read.
  levelTargets_[current_ ^ 1].bind(frame.hostFramebuffer);
  glViewport(0, 0, 1, 1);
  glUseProgram(autoProgram_.id());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
  GLint loc = autoProgram_.uniform("uIn");
  if (loc >= 0) glUniform1i(loc, 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, levelTargets_[current_].texture.name);
  if ((loc = autoProgram_.uniform("uPrev")) >= 0) glUniform1i(loc, 1);
  if ((loc = autoProgram_.uniform("uMax")) >= 0) glUniform2f(loc, frame.maxU, frame.maxV);
  if ((loc = autoProgram_.uniform("uFresh")) >= 0) glUniform1f(loc, fresh_ ? 1.0f : 0.0f);
  drawFullscreenTriangle(vertexArray());
  current_ ^= 1;
  fresh_ = false;
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
}

void PhoneLcd::bindExtra(const FrameContext&, Program& program) {
  glActiveTexture(GL_TEXTURE0 + kLevelUnit);
  glBindTexture(GL_TEXTURE_2D, levelTargets_[current_].texture.name);
  const GLint loc = program.uniform("uAuto");
  if (loc >= 0) glUniform1i(loc, kLevelUnit);
}

Effect* createPhoneLcd() { return new PhoneLcd; }

}  // namespace fx
