// The person segmentation network on one analysis image, and the mask it
// leaves: smoothed over time, measured, and rounded to bytes for the GPU.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "models/models.h"
#include "subject/analysis_stage.h"
#include "subject/net_pool.h"
#include "subject/subject_result.h"

namespace fx {

// Network input from a w x h RGBA image, bottom row first: tensor row y takes
// image row h-1-y, each of R, G, B as byte x (1/255) in float32. Also writes
// each pixel's luma bin (top row first) and returns the number of pixels
// whose alpha byte is below 128.
int32_t segmentationInput(const uint8_t* rgba, int32_t w, int32_t h, float* input, uint8_t* lumaBins);

// Moves the previous frame's mask toward the new one: confident values (near
// 0 or 1) almost at once, uncertain ones (near 0.5) 35 % of the way.
void smoothMask(float* m, const float* previous, int32_t count);

// Mask bytes for the GPU: w x h, bottom row first, each value clamped to
// 0..1, times 255, rounded half away from zero.
void maskBytes(const float* m, int32_t w, int32_t h, std::vector<uint8_t>& bytes);

class PersonSegmentation {
 public:
  // Runs the network for the image's size (256 x 144 or 256 x 256, bottom row
  // first), smooths with the last committed mask when that had the same size,
  // and fills the person, head, alpha and luma fields of `result` (hasFace and
  // faceBox too when no person is found). Loads the network on first use.
  // Throws std::invalid_argument for any other size; engine and allocation
  // errors throw as they are. A `cancel` read true between network ops
  // throws AnalysisCancelled.
  void analyse(const uint8_t* rgba, int32_t w, int32_t h, SubjectResult& result,
               const std::atomic<bool>* cancel = nullptr);
  // The mask of the last analyse: w x h values, top row first.
  const float* mask() const { return mask_.data(); }
  // The last analysed mask becomes the one the next frame is smoothed with.
  // Only a frame that was published may: a frame skipped after its analysis
  // must neither steer the smoothing nor leave a mask of another size behind.
  void commit();

 private:
  PooledNet net256_{kPersonSeg256}, net144_{kPersonSeg144};
  std::vector<float> mask_, previous_;
  std::vector<uint8_t> lumaBins_;
  std::vector<int32_t> labels_, stack_;
  int32_t width_ = 0, height_ = 0;                  // of mask_
  int32_t previousWidth_ = 0, previousHeight_ = 0;  // of previous_; 0 x 0: none
  bool uncommitted_ = false;
};

}  // namespace fx
