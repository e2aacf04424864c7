// The Person effect is one pass: everything it shows comes from the mask and
// the published analysis that every effect program receives, plus whether a
// held picture is newer than its mask (for the overlay's notice).
#include <cstddef>

#include "effects/person/factory.h"
#include "effects/person/params.h"
#include "fx/pass_effect.h"

namespace fx {

namespace {

struct PersonUniforms {
  float late;  // uLate: 1 when the held picture is newer than the mask
};
const UniformField kPersonFields[] = {{"uLate", nullptr, 1, 1, offsetof(PersonUniforms, late)}};

class PersonEffect final : public PassEffect {
 public:
  PersonEffect() : PassEffect(kPersonBody) { setExtraUniforms(kPersonFields, 1); }

  bool holdsPicture(const float* params) override {
    return params != nullptr && params[kPersonSyncSlot] >= 0.5f;
  }

 protected:
  void bindExtra(const FrameContext& frame, PassBindings& bindings) override {
    uniforms_.late = frame.pictureLate ? 1.0f : 0.0f;
    bindings.uniforms[kExtraBlock] = &uniforms_;
  }

 private:
  PersonUniforms uniforms_ = {};
};

}  // namespace

Effect* createPerson() { return new PersonEffect(); }

}  // namespace fx
