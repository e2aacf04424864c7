/*
 * Carries a fresh analysis result into the values effects read: acceptResult copies everything for
 * the first result and only the flags afterwards, and smoothToward, run every frame, glides boxes,
 * head and luma toward the last result by factors that depend only on dt.
 */
#include "subject/published_result.h"

#include <cmath>

namespace fx {

namespace {

void glide(float* values, const float* goal, int count, float k) {
  for (int i = 0; i < count; ++i) values[i] += (goal[i] - values[i]) * k;
}

}  // namespace

void acceptResult(SubjectResult& published, const SubjectResult& fresh, bool first) {
  if (first) {
    published = fresh;
    return;
  }
  published.hasPerson = fresh.hasPerson;
  published.hasFace = fresh.hasFace;
  published.hasAlpha = fresh.hasAlpha;
}

void smoothToward(SubjectResult& published, const SubjectResult& target, double dt) {
  // Written as !(dt > 0) so a NaN dt also becomes 0, making k zero and leaving every value
  // unmoved.
  if (!(dt > 0.0)) dt = 0.0;
  // At dt = 1/60 s, k = 1 - e^(-0.233) ≈ 0.21 of the remaining distance.
  const float k = static_cast<float>(1.0 - std::exp(-14.0 * dt));
  glide(published.personBox, target.personBox, 4, k);
  glide(published.head, target.head, 3, k);
  if (target.hasFace) {
    if (published.faceBox[2] > 0.0f) {
      glide(published.faceBox, target.faceBox, 4, k);
    } else {
      for (int i = 0; i < 4; ++i) published.faceBox[i] = target.faceBox[i];
    }
  }
  const float k2 = static_cast<float>(1.0 - std::exp(-3.0 * dt));
  glide(published.personLuma, target.personLuma, 3, k2);
  glide(published.frameLuma, target.frameLuma, 3, k2);
}

}  // namespace fx
