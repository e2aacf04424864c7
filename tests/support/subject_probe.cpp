/*
 * Unpacks 20 floats from the probe's bottom row, two bytes per pixel mapped onto -1..2. Also tells
 * whether the frame luma has left its start values.
 */
#include "tests/support/subject_probe.h"

#include <cmath>

namespace testhost {

bool Published::resultArrived() const {
  const float initial[3] = {0.1f, 0.45f, 0.9f};
  for (int i = 0; i < 3; ++i)
    if (std::fabs(frameLuma()[i] - initial[i]) > 1e-3f) return true;
  return false;
}

Published readPublished(const std::vector<uint8_t>& bottomUp) {
  Published p;
  for (int i = 0; i < 20 && size_t(i) * 4 + 1 < bottomUp.size(); ++i) {
    const unsigned u = unsigned(bottomUp[size_t(i) * 4]) * 256u + bottomUp[size_t(i) * 4 + 1];
    // E.g. bytes 128 and 0 give 32768/65535*3-1, about 0.5.
    p.v[i] = float(u) / 65535.0f * 3.0f - 1.0f;
  }
  return p;
}

}  // namespace testhost
