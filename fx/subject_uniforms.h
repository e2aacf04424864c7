// The analyser's published values as every effect program receives them
// (uBox, uHead, uFace, uHasFace, uHasPerson, uPLum, uFLum): a plain block the
// plugin instance fills, so the framework needs nothing of the analyser.
// The defaults are the values effects see while nothing has been analysed.
#pragma once

namespace fx {

struct SubjectUniforms {
  float personBox[4] = {0.3f, 0.1f, 0.7f, 0.9f};  // x0, y0, x1, y1; uv, y up
  float head[3] = {0.5f, 0.8f, 0.06f};            // centre x, y; radius in frame heights
  float faceBox[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float hasFace = 0.0f;                            // 1 when a face is known
  float hasPerson = 0.0f;                          // 1 when a person is known
  float personLuma[3] = {0.1f, 0.45f, 0.9f};       // 10th, 50th, 90th percentile
  float frameLuma[3] = {0.1f, 0.45f, 0.9f};
};

}  // namespace fx
