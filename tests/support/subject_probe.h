// Reads what the subject-probe test library (fixtures/subject_probe_descriptor)
// wrote into the bottom row of its output: the published analysis as every
// effect program received it on that frame.
#pragma once
#include <cstdint>
#include <vector>

namespace testhost {

struct Published {
  float v[20] = {};

  bool hasPerson() const { return v[0] > 0.5f; }
  const float* box() const { return v + 1; }   // x0, y0, x1, y1; uv, y up
  const float* head() const { return v + 5; }  // x, y, radius in frame heights
  bool hasFace() const { return v[8] > 0.5f; }
  const float* face() const { return v + 9; }
  bool personMode() const { return v[13] > 0.5f; }
  const float* personLuma() const { return v + 14; }
  const float* frameLuma() const { return v + 17; }
  // A result has been taken over: the frame luma left its initial values,
  // which no measurement gives (measured values are histogram bin centres).
  bool resultArrived() const;
};

// From the probe's output, bottom row first, premultiplied RGBA8.
Published readPublished(const std::vector<uint8_t>& bottomUp);

}  // namespace testhost
