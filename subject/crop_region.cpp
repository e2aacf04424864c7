#include "subject/analysis_stage.h"

namespace fx {

void nextCropRegion(const SubjectResult& result, float frameAspect, float region[4]) {
  float cx = result.head[0], cy = result.head[1], r = result.head[2];
  if (result.hasFace) {
    const float* f = result.faceBox;
    cx = (f[0] + f[2]) * 0.5f;
    cy = (f[1] + f[3]) * 0.5f;
    r = (f[3] - f[1]) / 2.0f;
  }
  // About four head radii tall: the detector wants the face to fill roughly
  // half the crop. Never below 6 % of the frame, never above all of it.
  float t = 4.2f * r;
  if (result.hasFace && r < 0.01f) {
    t = 0.06f;
  } else if (!(t > 0.06f)) {
    t = 0.06f;
  } else if (!(t < 1.0f)) {
    t = 1.0f;
  }
  const float a = frameAspect > 0.1f ? frameAspect : 0.1f;
  region[0] = cx - t / a / 2.0f;
  region[1] = cy - t / 2.0f;
  region[2] = t / a;
  region[3] = t;
}

}  // namespace fx
