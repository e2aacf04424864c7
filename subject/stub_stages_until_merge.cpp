// THROW-AWAY: stands in for the segmentation and face stages until they land;
// finds nobody. Delete this file when the real stages are merged.
#include "subject/analysis_stage.h"

namespace fx {

namespace {

class NobodyStage : public AnalysisStage {
 public:
  void analyse(const AnalysisFrame& frame, SubjectResult& result, std::vector<uint8_t>& mask) override {
    result = SubjectResult{};
    mask.assign(size_t(frame.width) * size_t(frame.height), 0);
  }
  void published() override {}
};

}  // namespace

std::unique_ptr<AnalysisStage> makePersonAnalysis() { return std::make_unique<NobodyStage>(); }

void nextCropRegion(const SubjectResult& result, float frameAspect, float region[4]) {
  const float a = frameAspect > 0.1f ? frameAspect : 0.1f;
  const float t = 0.06f;
  region[0] = result.head[0] - t / a / 2.0f;
  region[1] = result.head[1] - t / 2.0f;
  region[2] = t / a;
  region[3] = t;
}

}  // namespace fx
