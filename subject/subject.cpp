#include "subject/subject.h"

namespace fx {

// The analysis side is not built into this library yet: the analyser keeps
// its initial result and owns no GL object, so effects get the neutral mask.
bool Subject::initGL() { return true; }

void Subject::update(uint32_t, float, float, int32_t, int32_t, int32_t, float, bool, double, double, uint32_t) {}

void Subject::deinitGL() {
  maskTexture_ = 0;
  fullMaskTexture_ = 0;
}

}  // namespace fx
