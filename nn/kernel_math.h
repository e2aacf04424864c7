// Constants and coordinate rules that the reference and vector kernels share,
// so that both builds start every lane from the same values.
#pragma once
#include <cstdint>
#include <cstring>

namespace fx::nn {

// The rounded 1/6 (0x3E2AAAAB): HardSwish multiplies by it rather than
// dividing by 6.
static inline float hardSwishScale() {
  const uint32_t bits = 0x3E2AAAABu;
  float k;
  std::memcpy(&k, &bits, 4);
  return k;
}

// Start value of MaxPool: -1e30 (0xF149F2CA).
constexpr float kMaxPoolStart = -1e30f;

// Source rows (or columns) and weight for one bilinear output coordinate.
struct Lerp {
  int32_t i0, i1;
  float d;
};
static inline float resizeScale(int32_t in, int32_t out, bool alignCorners) {
  if (alignCorners && out > 1) return static_cast<float>(in - 1) / static_cast<float>(out - 1);
  return static_cast<float>(in) / static_cast<float>(out);
}
// The weight comes from the unclamped position: near the top or left edge
// with half-pixel centres it is negative and the two weights still sum to 1.
static inline Lerp lerpAt(int32_t o, float scale, bool halfPixel, int32_t in) {
  const float f = halfPixel ? (static_cast<float>(o) + 0.5f) * scale - 0.5f : static_cast<float>(o) * scale;
  int32_t i0 = static_cast<int32_t>(__builtin_floorf(f));
  int32_t i1 = static_cast<int32_t>(__builtin_ceilf(f));
  if (i0 < 0) i0 = 0;
  if (i0 > in - 1) i0 = in - 1;  // only rounding of a huge size could get here
  if (i1 > in - 1) i1 = in - 1;
  if (i1 < 0) i1 = 0;
  return Lerp{i0, i1, f - static_cast<float>(i0)};
}

}  // namespace fx::nn
