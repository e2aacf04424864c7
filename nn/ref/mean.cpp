// Mean over rows and columns: per channel, the sum in pixel order divided by
// the pixel count (a division, not a multiplication by a reciprocal).
#include "nn/activation.h"
#include "nn/ref/kernels.h"

namespace fx::nn::ref {

void mean(const OpArgs& a) {
  const int32_t c = a.inShape.c;
  const int64_t pixels = static_cast<int64_t>(a.inShape.h) * a.inShape.w;
  const float f = static_cast<float>(pixels);
  for (int32_t ch = 0; ch < c; ++ch) {
    float s = 0.0f;
    for (int64_t p = 0; p < pixels; ++p) s = s + a.in[p * c + ch];
    a.out[ch] = canonicalNaN(s / f);
  }
}

}  // namespace fx::nn::ref
