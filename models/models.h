// The carried networks, converted at build time from the pinned model files
// into fx_models; whatever links it carries them as constant data.
#pragma once
#include <string>

#include "nn/model.h"

namespace fx {

extern const ModelDesc kPersonSeg256;  // 1x256x256x3 -> 1x256x256x1 person probability
extern const ModelDesc kPersonSeg144;  // 1x144x256x3 -> 1x144x256x1
extern const ModelDesc kFaceDet128;    // 1x128x128x3 -> 896x16 boxes, 896 raw scores
// Pose networks, input RGB in [0, 1]:
// 1x224x224x3 -> 2254x12 boxes and 4 keypoints per anchor, 2254 raw scores
extern const ModelDesc kPoseDet224;
// 1x256x256x3 crop of one person -> 195 landmark values (39 x, y, z,
// visibility, presence), 1 raw presence score, 1x256x256x1 segmentation logits
extern const ModelDesc kPoseLandmark256;

// Looks a compiled-in model up by name ("kPersonSeg256" or "PersonSeg256");
// nullptr when there is none.
const ModelDesc* findModel(const std::string& name);
// Comma-separated list of the names findModel knows.
const char* modelNames();

}  // namespace fx
