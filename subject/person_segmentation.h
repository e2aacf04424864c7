// The person segmentation network on one analysis image, and the mask it
// leaves: smoothed over time, measured, and rounded to bytes for the GPU.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "models/models.h"
#include "subject/analysis_layout.h"
#include "subject/analysis_stage.h"
#include "subject/luma_histogram.h"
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

// Coarse luma histogram of a frame, for telling a cut from motion.
constexpr int kCutBins = 16;
struct ShotHistogram {
  int32_t bins[kCutBins] = {};
  int32_t total = 0;  // 0: none yet
};
void shotHistogram(const uint8_t* lumaBins, int32_t count, ShotHistogram& out);
// Half the L1 distance of the two normalised histograms: 0 for the same
// brightness distribution, 1 for disjoint ones.
float shotDistance(const ShotHistogram& a, const ShotHistogram& b);
// Two analysed frames further apart than this show different shots: the
// earlier mask is not carried into the later one. Successive analysed frames
// of a street clip stay below 0.015; different photographs lie 0.12 and more
// apart.
constexpr float kCutDistance = 0.1f;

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
  // "Full Body": every view of `layout` (images one after the other in
  // `pixels`, each bottom row first) through the square network, their masks
  // combined by maximum on the layout's grid; then as analyse.
  void analyseViews(const uint8_t* pixels, const AnalysisLayout& layout, SubjectResult& result,
                    const std::atomic<bool>* cancel = nullptr);
  // The last analysed frame showed another shot than the last committed one
  // (so its mask was not smoothed with that one's).
  bool cut() const { return cut_; }
  // After analyseViews: where people were found small (see personRegions in
  // analysis_layout.h).
  int personRegions(float (*regions)[4]) const;
  // The mask of the last analyse: w x h values, top row first.
  const float* mask() const { return mask_.data(); }
  // The last analysed mask becomes the one the next frame is smoothed with.
  // Only a frame that was published may: a frame skipped after its analysis
  // must neither steer the smoothing nor leave a mask of another size behind.
  void commit();

 private:
  // Smoothing, components and measurements on mask_ and lumaBins_.
  void finish(int32_t transparent, SubjectResult& result);

  PooledNet net256_{kPersonSeg256}, net144_{kPersonSeg144};
  std::vector<float> mask_, previous_;
  std::vector<uint8_t> lumaBins_;
  std::vector<int32_t> labels_, stack_;
  std::vector<uint8_t> opaque_;  // Full Body: per grid pixel, 1 when at least half opaque
  ShotHistogram histogram_, previousHistogram_;
  bool cut_ = false;
  int32_t width_ = 0, height_ = 0;                  // of mask_
  int32_t previousWidth_ = 0, previousHeight_ = 0;  // of previous_; 0 x 0: none
  bool uncommitted_ = false;
};

}  // namespace fx
