// One person/face analysis result as the effects see it. The initial values
// are what every effect program receives until an analysis is published.
#pragma once

namespace fx {

struct SubjectResult {
  bool hasPerson = false;
  float personBox[4] = {0.3f, 0.1f, 0.7f, 0.9f};  // x0, y0, x1, y1; uv, y up
  float head[3] = {0.5f, 0.8f, 0.06f};            // centre x, y; radius in frame heights
  bool hasFace = false;
  float faceBox[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  bool hasAlpha = false;                           // the frame carries real transparency
  float personLuma[3] = {0.1f, 0.45f, 0.9f};       // 10th, 50th, 90th percentile
  float frameLuma[3] = {0.1f, 0.45f, 0.9f};
};

}  // namespace fx
