/*
 * Turns a 128 x 128 RGBA crop into the face detector's input, runs the network and decodes its two
 * outputs into a single face box in frame uv. FaceDetection builds the anchor table once when it
 * is constructed and reuses it for every detect call. detect fills the pooled network's input with
 * faceInput and runs it. faceFromOutputs then picks the best anchor with bestFace, maps that box
 * through the crop region with faceBoxInFrame and rejects any box that is not finite.
 */
#include "subject/face_detection.h"

#include <algorithm>
#include <cmath>

#include "models/models.h"

namespace fx {

void buildFaceAnchors(float* anchors) {
  // The lambda advances the captured `anchors` pointer, so the second grid continues where the
  // first stopped: 16 x 16 x 2 = 512 rows, then 8 x 8 x 6 = 384, for 896 in total.
  const auto grid = [&anchors](int32_t cells, int32_t perCell) {
    for (int32_t y = 0; y < cells; ++y)
      for (int32_t x = 0; x < cells; ++x)
        for (int32_t k = 0; k < perCell; ++k) {
          *anchors++ = (static_cast<float>(x) + 0.5f) / static_cast<float>(cells);
          *anchors++ = (static_cast<float>(y) + 0.5f) / static_cast<float>(cells);
        }
  };
  grid(16, 2);
  grid(8, 6);
}

void faceInput(const uint8_t* crop, float* input) {
  constexpr float kScale = 2.0f / 255.0f;
  for (int32_t y = 0; y < kFaceCrop; ++y) {
    const uint8_t* src = crop + static_cast<size_t>(kFaceCrop - 1 - y) * kFaceCrop * 4;
    float* dst = input + static_cast<size_t>(y) * kFaceCrop * 3;
    for (int32_t x = 0; x < kFaceCrop; ++x, src += 4, dst += 3) {
      dst[0] = src[0] * kScale - 1.0f;
      dst[1] = src[1] * kScale - 1.0f;
      dst[2] = src[2] * kScale - 1.0f;
    }
  }
}

bool bestFace(const float* regressors, const float* scores, const float* anchors, float box[4]) {
  // Starting at 0.5 is the threshold itself: only a probability strictly above the best so far
  // replaces it, so the earlier row wins a tie.
  float best = 0.5f;
  for (int32_t i = 0; i < kFaceAnchors; ++i) {
    const float s = std::clamp(scores[i], -100.0f, 100.0f);
    const float p = 1.0f / (1.0f + std::exp(-s));
    if (!(p > best)) continue;
    best = p;
    const float* r = regressors + static_cast<size_t>(i) * 16;
    // Offsets are in crop pixels and anchors in crop 0..1; for example r[0] = 12.8 with an anchor
    // at 0.5 gives cx = 0.6.
    const float cx = r[0] / 128.0f + anchors[2 * i];
    const float cy = r[1] / 128.0f + anchors[2 * i + 1];
    const float w = r[2] / 128.0f, h = r[3] / 128.0f;
    box[0] = cx - w / 2.0f;
    box[1] = cy - h / 2.0f;
    box[2] = cx + w / 2.0f;
    box[3] = cy + h / 2.0f;
  }
  return best > 0.5f;
}

void faceBoxInFrame(const float box[4], const float region[4], float faceBox[4]) {
  const float rx = region[0], ry = region[1], rw = region[2], rh = region[3];
  faceBox[0] = rx + box[0] * rw;
  // Crop y runs downward and frame y runs up, so the box's bottom edge becomes the low frame edge;
  // a box from y 0.2 to 0.4 in a region with y0 0.3 and height 0.5 maps to 0.6 to 0.7.
  faceBox[1] = ry + (1.0f - box[3]) * rh;
  faceBox[2] = rx + box[2] * rw;
  faceBox[3] = ry + (1.0f - box[1]) * rh;
}

bool faceFromOutputs(const float* regressors, const float* scores, const float* anchors, const float region[4],
                     float faceBox[4]) {
  float box[4];
  if (!bestFace(regressors, scores, anchors, box)) return false;
  float inFrame[4];
  faceBoxInFrame(box, region, inFrame);
  for (float v : inFrame)
    if (!std::isfinite(v)) return false;
  std::copy(inFrame, inFrame + 4, faceBox);
  return true;
}

FaceDetection::FaceDetection() : anchors_(2 * kFaceAnchors) { buildFaceAnchors(anchors_.data()); }

bool FaceDetection::detect(const uint8_t* crop, const float region[4], float faceBox[4],
                           const std::atomic<bool>* cancel) {
  Net& net = net_.get();
  faceInput(crop, net.input());
  // Cancelling throws instead of returning false, so the whole frame is skipped rather than
  // published as showing no face.
  if (!net.run(cancel)) throw AnalysisCancelled{};
  return faceFromOutputs(net.output(0), net.output(1), anchors_.data(), region, faceBox);
}

}  // namespace fx
