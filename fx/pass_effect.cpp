/*
 * Assembles and runs an effect's main pass. The constructor declares the input and mask textures
 * and the common uniform block. initGL builds the program or programs and the Pass objects from
 * that description. render runs the subclass's pre-pass, fills the common uniforms and the
 * bindings, lets bindExtra add its own, and draws into the host framebuffer.
 */
#include "fx/pass_effect.h"

#include <stdexcept>
#include <string>

#include "fx/common_uniforms.h"
#include "fx/shaders.h"

namespace fx {

namespace {
// The textures every effect program reads (kEffectHeader).
constexpr int kInputSlot = 0;
constexpr int kMaskSlot = 1;
constexpr int kCommonBlock = 0;
}  // namespace

PassEffect::PassEffect(const char* body) : body_(body) {
  // Slots are handed out in call order, so these two calls must come first to land on kInputSlot
  // and kMaskSlot.
  addTexture("uIn", 0);
  addTexture("uMask", 1);
  mainDesc_.uniforms[kCommonBlock] = UniformBlock{kCommonUniformFields, kCommonUniformFieldCount};
}

void PassEffect::setExtraUniforms(const UniformField* fields, int count) {
  mainDesc_.uniforms[kExtraBlock] = UniformBlock{fields, count};
}

int PassEffect::addTexture(const char* sampler, int unit) {
  if (textureCount_ >= kPassTextureSlots) throw std::logic_error("fx::PassEffect: too many textures");
  mainDesc_.textures[textureCount_] = PassTexture{sampler, unit};
  return textureCount_++;
}

bool PassEffect::initGL(const EffectSetup& setup) {
  paramCount_ = setup.paramCount;
  // The vertex array is made only once and kept across repeated or failed initGL calls; deinitGL
  // deletes it.
  if (vertexArray_ == 0) glGenVertexArrays(1, &vertexArray_);
  if (vertexArray_ == 0) return false;
  const std::string fragment = effectFragmentSource(body_);
  if (!program_.build(kFullscreenVertex, fragment.c_str(), setup.label)) return false;
  // The program and vertex array go into the description before Pass::build, which copies it.
  mainDesc_.program = &program_;
  mainDesc_.vertexArray = vertexArray_;
  if (!mainPass_.build(mainDesc_)) return false;
  if (fullMixMain_) {
    const std::string full = effectFragmentSource(body_, kCompositeFullMain);
    if (!fullProgram_.build(kFullscreenVertex, full.c_str(), setup.label)) return false;
    // The full-mix pass reuses every texture and uniform table of the main one; only the program
    // differs.
    PassDesc d = mainDesc_;
    d.program = &fullProgram_;
    if (!fullPass_.build(d)) return false;
  }
  return initExtraGL();
}

void PassEffect::deinitGL() {
  deinitExtraGL();
  program_.release();
  fullProgram_.release();
  if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
  vertexArray_ = 0;
}

// prePass runs first so anything it draws is ready when bindExtra hands it to the main pass;
// `uniforms` lives on the stack until run has uploaded it.
void PassEffect::render(const FrameContext& frame) {
  prePass(frame);
  CommonUniforms uniforms;
  fillCommonUniforms(frame, paramCount_, uniforms);
  PassBindings b;
  b.framebuffer = frame.hostFramebuffer;
  b.width = frame.width;
  b.height = frame.height;
  b.textures[kInputSlot] = frame.inputTexture;
  b.textures[kMaskSlot] = frame.maskTexture;
  b.uniforms[kCommonBlock] = &uniforms;
  bindExtra(frame, b);
  (fullMixMain_ && frame.mix >= 1.0f ? fullPass_ : mainPass_).run(b);
}

bool PassEffect::wantsSubject(const float*) { return true; }

void PassEffect::prePass(const FrameContext&) {}

void PassEffect::bindExtra(const FrameContext&, PassBindings&) {}

}  // namespace fx
