// The single best face in a 128 x 128 crop around the expected head.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "models/models.h"
#include "subject/analysis_stage.h"
#include "subject/net_pool.h"

namespace fx {

constexpr int32_t kFaceAnchors = 896;
constexpr int32_t kFaceCrop = 128;

// Anchor centres (x, y; crop 0..1, y downward) in the order of the detector's
// output rows: a 16 x 16 grid with two anchors per cell, then an 8 x 8 grid
// with six. `anchors` holds 2 x 896 values.
void buildFaceAnchors(float* anchors);

// Detector input from the 128 x 128 RGBA crop, bottom row first: tensor row
// y takes crop row 127-y, each of R, G, B as byte x (2/255) - 1 in float32.
void faceInput(const uint8_t* crop, float* input);

// The anchor whose probability (scores limited to -100..100) is highest and
// above 0.5; ties keep the earlier row. Writes its box (x0, y0, x1, y1 in crop
// 0..1, y downward) and returns true, or returns false without touching
// `box`. `regressors` holds 16 values per row, of which the first four
// (centre offset x, y, width, height in crop pixels) are used.
bool bestFace(const float* regressors, const float* scores, const float* anchors, float box[4]);

// A box in crop coordinates (y downward) in frame uv (y up), through the crop
// region (x0, y0, w, h in frame uv) it was taken from. Not clipped.
void faceBoxInFrame(const float box[4], const float region[4], float faceBox[4]);

// The detector's outputs decoded: bestFace, then the box in frame uv. A box
// that does not come out finite (outputs no working network gives) is no
// face: nothing of it may reach the effects or steer the next crop.
bool faceFromOutputs(const float* regressors, const float* scores, const float* anchors, const float region[4],
                     float faceBox[4]);

class FaceDetection {
 public:
  FaceDetection();
  // Looks for a face in the crop; true with `faceBox` (frame uv) when found.
  // Loads the network on first use; engine and allocation errors throw. A
  // `cancel` read true between network ops throws AnalysisCancelled.
  bool detect(const uint8_t* crop, const float region[4], float faceBox[4],
              const std::atomic<bool>* cancel = nullptr);

 private:
  PooledNet net_{kFaceDet128};
  std::vector<float> anchors_;
};

}  // namespace fx
