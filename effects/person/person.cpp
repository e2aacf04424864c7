// The Person effect is one pass: everything it shows comes from the mask and
// the published analysis that every effect program receives, plus whether a
// held picture is newer than its mask (for the overlay's notice) and, in
// "Blur Background", the masked blur of the picture shown.
#include <cmath>
#include <cstddef>
#include <iterator>

#include "effects/person/factory.h"
#include "effects/person/params.h"
#include "fx/masked_blur.h"
#include "fx/pass_effect.h"

namespace fx {

namespace {

constexpr int kBlurUnit = 2;

struct PersonUniforms {
  float late;          // uLate: 1 when the held picture is newer than the mask
  float blurOn;        // uBlurOn: 1 when uBlur holds this frame's blur
  float blurScale[2];  // uBlurScale: output uv to the blur's uv
};
const UniformField kPersonFields[] = {
    {"uLate", nullptr, 1, 1, offsetof(PersonUniforms, late)},
    {"uBlurOn", nullptr, 1, 1, offsetof(PersonUniforms, blurOn)},
    {"uBlurScale", nullptr, 2, 1, offsetof(PersonUniforms, blurScale)},
};

bool blurView(const float* params) {
  return params != nullptr && std::lround(params[kPersonViewSlot]) == long(kPersonBlurView);
}

float blurRadius(const float* params) {
  const float v = params != nullptr ? params[kPersonBlurSlot] : 0.0f;
  return v > 0.0f ? v * kPersonBlurMaxRadius : 0.0f;
}

class PersonEffect final : public PassEffect {
 public:
  PersonEffect() : PassEffect(kPersonBody), blurSlot_(addTexture("uBlur", kBlurUnit)) {
    setExtraUniforms(kPersonFields, int(std::size(kPersonFields)));
  }

  bool holdsPicture(const float* params) override {
    return params != nullptr && params[kPersonSyncSlot] >= 0.5f;
  }

  int32_t analysisShot(const float* params) override {
    return params != nullptr && params[kPersonShotSlot] >= 0.5f ? 1 : 0;
  }

 protected:
  bool initExtraGL() override { return blur_.initGL(vertexArray()); }
  void deinitExtraGL() override { blur_.deinitGL(); }

  // The blur is of the picture shown (a held one with "Hold Picture") under
  // the mask drawn with it, so background and person stay together.
  void prePass(const FrameContext& frame) override {
    blurred_ = false;
    if (!blurView(frame.params) || blurRadius(frame.params) <= 0.0f) return;
    MaskedBlurInput in;
    in.input = frame.inputTexture;
    in.maxU = frame.maxU;
    in.maxV = frame.maxV;
    in.mask = frame.maskTexture;
    in.width = frame.width;
    in.height = frame.height;
    in.radius = blurRadius(frame.params);
    in.hostFramebuffer = frame.hostFramebuffer;
    blurred_ = blur_.render(in);
  }

  void bindExtra(const FrameContext& frame, PassBindings& bindings) override {
    uniforms_.late = frame.pictureLate ? 1.0f : 0.0f;
    uniforms_.blurOn = blurred_ ? 1.0f : 0.0f;
    uniforms_.blurScale[0] = blur_.uvScaleU();
    uniforms_.blurScale[1] = blur_.uvScaleV();
    bindings.textures[blurSlot_] = blurred_ ? blur_.texture() : 0;
    bindings.uniforms[kExtraBlock] = &uniforms_;
  }

 private:
  int blurSlot_;
  MaskedBlur blur_;
  bool blurred_ = false;
  PersonUniforms uniforms_ = {};
};

}  // namespace

Effect* createPerson() { return new PersonEffect(); }

}  // namespace fx
