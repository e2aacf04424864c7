// DepthwiseConv2D: each channel convolved with its own KH x KW weights.
#include "nn/activation.h"
#include "nn/ref/kernels.h"
#include "nn/window.h"

namespace fx::nn::ref {

// Output channel ch reads only input channel ch, so the input's channel stride is taken as cout,
// and the weights for tap (ky, kx) are a run of c values. The bias is written first, taps outside
// the input are skipped so padding adds nothing, and the activation is applied once after all
// taps.
void depthwiseConv2d(const OpArgs& a) {
  const Window g = forwardWindow(a);
  const int32_t c = g.cout;
  const int32_t act = windowParams(*a.op).activation;
  for (int32_t y = 0; y < g.hout; ++y) {
    for (int32_t x = 0; x < g.wout; ++x) {
      float* o = a.out + (static_cast<int64_t>(y) * g.wout + x) * c;
      for (int32_t ch = 0; ch < c; ++ch) o[ch] = a.bias[ch];
      for (int32_t ky = 0; ky < g.kh; ++ky) {
        const int32_t iy = y * g.sh - g.padTop + ky;
        if (iy < 0 || iy >= g.hin) continue;
        for (int32_t kx = 0; kx < g.kw; ++kx) {
          const int32_t ix = x * g.sw - g.padLeft + kx;
          if (ix < 0 || ix >= g.win) continue;
          const float* px = a.in + (static_cast<int64_t>(iy) * g.win + ix) * c;
          const float* w = a.weights + static_cast<int64_t>(ky * g.kw + kx) * c;
          for (int32_t ch = 0; ch < c; ++ch) o[ch] = o[ch] + px[ch] * w[ch];
        }
      }
      for (int32_t ch = 0; ch < c; ++ch) o[ch] = activate(o[ch], act);
    }
  }
}

}  // namespace fx::nn::ref
