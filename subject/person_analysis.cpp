// The analysis worker's stage on the compiled-in networks: segmentation on
// every frame, the face detector on the crop while a person is in view.
#include <algorithm>
#include <stdexcept>

#include "subject/analysis_stage.h"
#include "subject/face_detection.h"
#include "subject/person_segmentation.h"

namespace fx {
namespace {

class PersonAnalysis final : public AnalysisStage {
 public:
  void analyse(const AnalysisFrame& frame, SubjectResult& result, std::vector<uint8_t>& mask) override {
    const bool fullBody = frame.layout.shot == Shot::kFullBody;
    fullBody_ = fullBody;
    // For a Close-up frame the crop follows the width x height RGBA image; a Full Body frame
    // replaces this offset with the total bytes of its views.
    size_t cropOffset = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4;
    if (fullBody) {
      // The mask is produced on the layout's grid, so a grid that differs from the requested mask
      // size is rejected before any network runs.
      if (frame.layout.gridWidth != frame.width || frame.layout.gridHeight != frame.height)
        throw std::invalid_argument("analysis layout and mask size differ");
      segmentation_.analyseViews(frame.pixels, frame.layout, result, frame.cancel);
      cropOffset = frame.layout.viewBytes();
    } else {
      segmentation_.analyse(frame.pixels, frame.width, frame.height, result, frame.cancel);
    }
    // Cleared here because measurePerson resets the face fields only when no person is found;
    // otherwise a value left in `result` would survive.
    result.hasFace = false;
    std::fill(result.faceBox, result.faceBox + 4, 0.0f);
    // The detector runs only when the frame carries a crop and a person was found, which saves a
    // network pass.
    if (frame.hasCrop && result.hasPerson) {
      const uint8_t* crop = frame.pixels + cropOffset;
      result.hasFace = face_.detect(crop, frame.cropRegion, result.faceBox, frame.cancel);
    }
    // Converts the segmentation's current mask, already smoothed in finish, into the
    // bottom-row-first bytes.
    maskBytes(segmentation_.mask(), frame.width, frame.height, mask);
  }

  void published() override { segmentation_.commit(); }

  int personRegions(float (*regions)[4]) override {
    // fullBody_ holds the shot of the frame analysed last, so regions are reported only after a
    // Full Body frame.
    return fullBody_ ? segmentation_.personRegions(regions) : 0;
  }

 private:
  PersonSegmentation segmentation_;
  FaceDetection face_;
  bool fullBody_ = false;
};

}  // namespace

std::unique_ptr<AnalysisStage> makePersonAnalysis() { return std::make_unique<PersonAnalysis>(); }

}  // namespace fx
