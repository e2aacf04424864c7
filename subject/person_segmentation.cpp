#include "subject/person_segmentation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "models/models.h"
#include "subject/luma_histogram.h"
#include "subject/mask_components.h"
#include "subject/person_measurements.h"

namespace fx {

int32_t segmentationInput(const uint8_t* rgba, int32_t w, int32_t h, float* input, uint8_t* lumaBins) {
  constexpr float kScale = 1.0f / 255.0f;
  int32_t transparent = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = rgba + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 4;
    float* dst = input + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    uint8_t* bins = lumaBins + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x, src += 4, dst += 3) {
      const float r = src[0] * kScale, g = src[1] * kScale, b = src[2] * kScale;
      dst[0] = r;
      dst[1] = g;
      dst[2] = b;
      bins[x] = static_cast<uint8_t>(lumaBin(r, g, b));
      transparent += src[3] < 128;
    }
  }
  return transparent;
}

void smoothMask(float* m, const float* previous, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const float v = m[i], p = previous[i];
    m[i] = p + (v - p) * (0.35f + 0.65f * std::fabs(2.0f * v - 1.0f));
  }
}

void maskBytes(const float* m, int32_t w, int32_t h, std::vector<uint8_t>& bytes) {
  bytes.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) {
    const float* src = m + static_cast<size_t>(y) * static_cast<size_t>(w);
    uint8_t* dst = bytes.data() + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x) {
      const float v = src[x];
      dst[x] = v > 0.0f ? (v < 1.0f ? static_cast<uint8_t>(std::round(v * 255.0f)) : 255) : 0;
    }
  }
}

void PersonSegmentation::analyse(const uint8_t* rgba, int32_t w, int32_t h, SubjectResult& result,
                                 const std::atomic<bool>* cancel) {
  // The networks take exactly these two sizes; anything else would read or
  // write past their buffers.
  if (!rgba || w != 256 || (h != 144 && h != 256)) {
    throw std::invalid_argument("analysis image must be 256 x 144 or 256 x 256");
  }
  uncommitted_ = false;
  Net& net = (h == 144 ? net144_ : net256_).get();

  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  mask_.resize(n);
  lumaBins_.resize(n);
  labels_.resize(n);
  stack_.resize(n);
  width_ = w;
  height_ = h;

  const int32_t transparent = segmentationInput(rgba, w, h, net.input(), lumaBins_.data());
  if (!net.run(cancel)) throw AnalysisCancelled{};
  std::copy(net.output(0), net.output(0) + n, mask_.begin());
  // The first frame after a change of analysis size is the raw output.
  if (w == previousWidth_ && h == previousHeight_) smoothMask(mask_.data(), previous_.data(), w * h);

  const MaskComponent person = largestComponent(mask_.data(), w, h, labels_.data(), stack_.data());
  measurePerson(mask_.data(), lumaBins_.data(), labels_.data(), person, transparent, w, h, result);
  uncommitted_ = true;
}

void PersonSegmentation::commit() {
  if (!uncommitted_) return;
  previous_.assign(mask_.begin(), mask_.end());
  previousWidth_ = width_;
  previousHeight_ = height_;
  uncommitted_ = false;
}

}  // namespace fx
