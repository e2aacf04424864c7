// The analysis after its networks, on outputs no network should give but an
// engine fault or a hostile model could: NaN, infinities, huge and denormal
// values, at both analysis sizes, over several frames so that the smoothing
// meets its own earlier masks. Each frame goes through the same steps as the
// worker's (input conversion of the picture, smoothing, components,
// measurements, mask bytes, face decoding in its crop, the next crop
// region), and every value that would be published is checked: finite and in
// its range.
//
// The input is a stream of decisions: per frame the analysis size, then runs
// of values (a count and a kind, some kinds followed by raw bits) for the
// picture, the mask, the face scores and box regressors.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/byte_reader.h"
#include "subject/analysis_stage.h"
#include "subject/face_detection.h"
#include "subject/mask_components.h"
#include "subject/person_measurements.h"
#include "subject/person_segmentation.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "analysis_fuzz: %s\n", what.c_str());
  std::abort();
}

// One network output value, chosen among the awkward ones.
float value(fuzz::ByteReader& in) {
  const uint8_t kind = in.u8();
  switch (kind % 16) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -std::numeric_limits<float>::infinity();
    case 3: return FLT_MAX;
    case 4: return -FLT_MAX;
    case 5: return std::numeric_limits<float>::denorm_min();
    case 6: return -0.0f;
    case 7: return 0.5f;
    case 8: return std::nextafter(0.5f, 0.0f);
    case 9: return 1.0f;
    case 10: return 0.0f;
    case 11: return -std::numeric_limits<float>::denorm_min();
    case 12: {
      const uint32_t bits = in.u32();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    default: return float(in.u8()) / 255.0f * 2.0f - 0.5f;  // around the decision threshold
  }
}

// Fills `out` with runs of values: a short input still covers a whole mask.
void fill(fuzz::ByteReader& in, float* out, size_t n) {
  size_t i = 0;
  while (i < n) {
    const size_t run = in.empty() ? n - i : size_t(in.u8()) * 37 + 1;
    const float v = value(in);
    for (size_t k = 0; k < run && i < n; ++k) out[i++] = v;
  }
}

void fillBytes(fuzz::ByteReader& in, uint8_t* out, size_t n) {
  size_t i = 0;
  while (i < n) {
    const size_t run = in.empty() ? n - i : size_t(in.u8()) * 53 + 1;
    const uint8_t v = in.u8();
    for (size_t k = 0; k < run && i < n; ++k) out[i++] = v;
  }
}

bool finite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

std::string describe(const fx::SubjectResult& r) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "person %d box %g %g %g %g head %g %g %g face %d box %g %g %g %g alpha %d luma %g %g %g / %g %g %g",
                r.hasPerson, r.personBox[0], r.personBox[1], r.personBox[2], r.personBox[3], r.head[0], r.head[1],
                r.head[2], r.hasFace, r.faceBox[0], r.faceBox[1], r.faceBox[2], r.faceBox[3], r.hasAlpha,
                r.personLuma[0], r.personLuma[1], r.personLuma[2], r.frameLuma[0], r.frameLuma[1], r.frameLuma[2]);
  return buf;
}

// What the effects receive: every value finite; boxes and percentiles within
// the frame and in order; a head inside the frame's width with a radius of a
// few rows.
void checkPublished(const fx::SubjectResult& r) {
  const std::string what = describe(r);
  if (!finite(r.personBox, 4) || !finite(r.head, 3) || !finite(r.faceBox, 4) || !finite(r.personLuma, 3) ||
      !finite(r.frameLuma, 3))
    fail("a published value is not finite: " + what);
  const float* b = r.personBox;
  if (!(0.0f <= b[0] && b[0] <= b[2] && b[2] <= 1.0f && 0.0f <= b[1] && b[1] <= b[3] && b[3] <= 1.0f))
    fail("person box outside the frame or turned over: " + what);
  for (const float* l : {r.personLuma, r.frameLuma})
    if (!(0.0f <= l[0] && l[0] <= l[1] && l[1] <= l[2] && l[2] <= 1.0f)) fail("luma percentiles out of order: " + what);
  if (!(0.0f <= r.head[0] && r.head[0] <= 1.0f && -1.0f <= r.head[1] && r.head[1] <= 1.0f && 0.0f < r.head[2] &&
        r.head[2] <= 0.5f))
    fail("head out of range: " + what);
  if (!r.hasFace && (r.faceBox[0] != 0.0f || r.faceBox[1] != 0.0f || r.faceBox[2] != 0.0f || r.faceBox[3] != 0.0f))
    fail("a face box without a face: " + what);
}

// The analysis state that lives from frame to frame, as the worker keeps it.
struct State {
  std::vector<float> mask, previous, tensor, anchors, regressors, scores;
  std::vector<uint8_t> rgba, lumaBins, bytes, crop;
  std::vector<int32_t> labels, stack;
  int32_t previousW = 0, previousH = 0;
  float region[4] = {0.35f, 0.55f, 0.3f, 0.3f};
  State() : anchors(2 * fx::kFaceAnchors), regressors(16 * fx::kFaceAnchors), scores(fx::kFaceAnchors) {
    fx::buildFaceAnchors(anchors.data());
  }
};

void frame(fuzz::ByteReader& in, State& s) {
  const uint8_t how = in.u8();
  const int32_t w = 256, h = (how & 1) ? 256 : 144;
  const size_t n = size_t(w) * size_t(h);
  // The frame's aspect as a host's viewport gives it (1 to 65536 pixels a side).
  float aspect = 16.0f / 9.0f;
  if (how & 2) {
    const uint32_t sides = in.u32();
    aspect = float(1 + (sides & 0xFFFF)) / float(1 + (sides >> 16));
  }

  // The picture: its luma bins and transparency.
  s.rgba.resize(n * 4);
  fillBytes(in, s.rgba.data(), s.rgba.size());
  s.tensor.resize(n * 3);
  s.lumaBins.resize(n);
  const int32_t transparent = fx::segmentationInput(s.rgba.data(), w, h, s.tensor.data(), s.lumaBins.data());
  if (transparent < 0 || size_t(transparent) > n) fail("transparent pixel count out of range");
  for (uint8_t bin : s.lumaBins)
    if (bin >= 64) fail("luma bin out of range");

  // The network's mask, smoothed with the last one of the same size.
  s.mask.resize(n);
  fill(in, s.mask.data(), n);
  if (w == s.previousW && h == s.previousH) fx::smoothMask(s.mask.data(), s.previous.data(), w * h);

  s.labels.resize(n);
  s.stack.resize(n);
  const fx::MaskComponent person = fx::largestComponent(s.mask.data(), w, h, s.labels.data(), s.stack.data());
  if (person.count < 0 || size_t(person.count) > n) fail("component count out of range");
  if (person.count > 0 && !(0 <= person.minCol && person.minCol <= person.maxCol && person.maxCol < w &&
                            0 <= person.minRow && person.minRow <= person.maxRow && person.maxRow < h))
    fail("component bounds outside the mask");

  fx::SubjectResult result;
  fx::measurePerson(s.mask.data(), s.lumaBins.data(), s.labels.data(), person, transparent, w, h, result);

  // The face detector's outputs, decoded in the crop the frame was taken with.
  result.hasFace = false;
  std::fill(result.faceBox, result.faceBox + 4, 0.0f);
  if (result.hasPerson && (how & 4)) {
    fill(in, s.scores.data(), s.scores.size());
    fill(in, s.regressors.data(), s.regressors.size());
    result.hasFace = fx::faceFromOutputs(s.regressors.data(), s.scores.data(), s.anchors.data(), s.region,
                                         result.faceBox);
  }
  fx::maskBytes(s.mask.data(), w, h, s.bytes);
  if (s.bytes.size() != n) fail("mask bytes of the wrong size");
  checkPublished(result);

  // Published: the mask steers the next smoothing, the result the next crop.
  s.previous = s.mask;
  s.previousW = w;
  s.previousH = h;
  if (result.hasPerson) {
    fx::nextCropRegion(result, aspect, s.region);
    if (!finite(s.region, 4) || !(s.region[2] > 0.0f) || !(s.region[3] >= 0.06f && s.region[3] <= 1.0f))
      fail("crop region out of range: " + std::to_string(s.region[0]) + " " + std::to_string(s.region[1]) + " " +
           std::to_string(s.region[2]) + " " + std::to_string(s.region[3]) + " after " + describe(result));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State* state = new State;  // reused, as the worker reuses its buffers
  State& s = *state;
  s.previousW = s.previousH = 0;  // each input starts a new worker
  s.region[0] = 0.35f;
  s.region[1] = 0.55f;
  s.region[2] = s.region[3] = 0.3f;
  fuzz::ByteReader in(data, size);
  const int frames = 1 + in.u8() % 3;
  for (int f = 0; f < frames; ++f) frame(in, s);
  return 0;
}
