// What the analysis worker runs on one handed-over frame. The worker owns the
// hand-off and the publishing; a stage owns the networks and every buffer of
// its own, and lives as long as one worker. Tests drive the worker with a
// stage of their own.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "subject/analysis_layout.h"
#include "subject/subject_result.h"

namespace fx {

// Thrown by a stage that stopped early because its worker is being stopped:
// nothing is published and nothing is logged.
struct AnalysisCancelled {};

struct AnalysisFrame {
  // "Close-up": width x height RGBA bytes, bottom row first. "Full Body":
  // the layout's views one after the other, each bottom row first. Then the
  // 128 x 128 crop when hasCrop.
  const uint8_t* pixels = nullptr;
  int32_t width = 0;   // of the mask to produce (the layout's grid in "Full Body")
  int32_t height = 0;
  // What was read back; a layout of another shot than "Full Body" means the
  // single "Close-up" image.
  AnalysisLayout layout;
  bool hasCrop = false;
  float cropRegion[4] = {};  // x0, y0, w, h of the crop, frame uv, y up
  // Set while the worker is being stopped: a stage checks it between network
  // ops and throws AnalysisCancelled.
  const std::atomic<bool>* cancel = nullptr;
};

class AnalysisStage {
 public:
  virtual ~AnalysisStage() = default;
  // Fills every field of `result` and the mask bytes (width x height, bottom
  // row first, resized here). Throws to skip the frame (nothing published).
  virtual void analyse(const AnalysisFrame& frame, SubjectResult& result, std::vector<uint8_t>& mask) = 0;
  // Called once the frame analysed last has been published. Only then does
  // that frame's mask become the one the next frame of its size is smoothed
  // with; a frame analysed but skipped leaves the smoothing as it was.
  virtual void published() = 0;
  // After analyse: squares (x0, y0, w, h in frame uv, y up) around people to
  // look at closer in the next frame, at most kMaxPersonViews; the count.
  virtual int personRegions(float (*/*regions*/)[4]) { return 0; }
};

// The segmentation and face stages on the compiled-in networks.
std::unique_ptr<AnalysisStage> makePersonAnalysis();

// Where the next face crop goes (x0, y0, w, h in frame uv, y up), from a
// result that found a person and the frame's width / height.
void nextCropRegion(const SubjectResult& result, float frameAspect, float region[4]);

}  // namespace fx
