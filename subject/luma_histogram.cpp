/*
 * Sorts pixels into 64 bins by Rec. 709 luma and reads percentiles back as bin centres from a
 * running count.
 */
#include "subject/luma_histogram.h"

#include <algorithm>

namespace fx {

int32_t lumaBin(float r, float g, float b) {
  const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  // White (luma 1) scales to 64: the clamp puts it in the last bin.
  const float scaled = luma * 64.0f;
  // Zero, negative and NaN luma all land in bin 0 before the float reaches the int conversion.
  if (!(scaled > 0.0f)) return 0;
  return std::min(static_cast<int32_t>(scaled), kLumaBins - 1);
}

float histogramPercentile(const int32_t* hist, int32_t total, float q) {
  // For example, total 100 with q 0.5 gives a target of 50; total 5 with q 0.1 truncates to 0,
  // which max raises to 1.
  const int32_t target = std::max(1, static_cast<int32_t>(static_cast<float>(total) * q));
  int32_t c = hist[0];
  if (c >= target) return 0.5f / 64.0f;
  for (int32_t b = 1; b < kLumaBins; ++b) {
    c += hist[b];
    if (c >= target) return (static_cast<float>(b) + 0.5f) / 64.0f;
  }
  return 1.0f;
}

void lumaPercentiles(const int32_t* hist, int32_t total, float out[3]) {
  out[0] = histogramPercentile(hist, total, 0.1f);
  out[1] = histogramPercentile(hist, total, 0.5f);
  out[2] = histogramPercentile(hist, total, 0.9f);
}

}  // namespace fx
