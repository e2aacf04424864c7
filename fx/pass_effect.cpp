#include "fx/pass_effect.h"

#include <string>

#include "fx/common_uniforms.h"
#include "fx/gl_state.h"
#include "fx/shaders.h"
#include "plugin/effect_desc.h"

namespace fx {

bool PassEffect::initGL() {
  if (vertexArray_ == 0) glGenVertexArrays(1, &vertexArray_);
  if (vertexArray_ == 0) return false;
  const std::string fragment = effectFragmentSource(body_);
  if (!program_.build(kFullscreenVertex, fragment.c_str(), effectDesc().displayName)) return false;
  return initExtraGL();
}

void PassEffect::deinitGL() {
  deinitExtraGL();
  program_.release();
  if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
  vertexArray_ = 0;
}

void PassEffect::render(const FrameContext& frame) {
  prePass(frame);
  glBindFramebuffer(GL_FRAMEBUFFER, frame.hostFramebuffer);
  glViewport(0, 0, frame.width, frame.height);
  glDisable(GL_BLEND);  // the output replaces the framebuffer's contents
  uploadCommonUniforms(program_, frame, effectDesc().paramCount);
  bindExtra(frame, program_);
  drawFullscreenTriangle(vertexArray_);
}

bool PassEffect::wantsSubject(const float*) { return true; }

void PassEffect::prePass(const FrameContext&) {}

void PassEffect::bindExtra(const FrameContext&, Program&) {}

}  // namespace fx
