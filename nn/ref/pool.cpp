// AvgPool and MaxPool over the taps that fall inside the input. AvgPool
// divides by the number of those taps; MaxPool starts below every value and
// keeps its maximum when a tap is NaN.
#include "nn/activation.h"
#include "nn/kernel_math.h"
#include "nn/ref/kernels.h"
#include "nn/window.h"

namespace fx::nn::ref {
namespace {
template <bool IsMax>
void pool(const OpArgs& a) {
  const Window g = forwardWindow(a);
  const int32_t c = g.cin;
  const int32_t act = windowParams(*a.op).activation;
  for (int32_t y = 0; y < g.hout; ++y) {
    for (int32_t x = 0; x < g.wout; ++x) {
      float* o = a.out + (static_cast<int64_t>(y) * g.wout + x) * c;
      for (int32_t ch = 0; ch < c; ++ch) {
        float m = kMaxPoolStart, s = 0.0f;
        int32_t k = 0;
        for (int32_t ky = 0; ky < g.kh; ++ky) {
          const int32_t iy = y * g.sh - g.padTop + ky;
          if (iy < 0 || iy >= g.hin) continue;
          for (int32_t kx = 0; kx < g.kw; ++kx) {
            const int32_t ix = x * g.sw - g.padLeft + kx;
            if (ix < 0 || ix >= g.win) continue;
            const float v = a.in[(static_cast<int64_t>(iy) * g.win + ix) * c + ch];
            if (IsMax) {
              if (v > m) m = v;
            } else {
              s = s + v;
              ++k;
            }
          }
        }
        const float r = IsMax ? m : s / static_cast<float>(k > 1 ? k : 1);
        o[ch] = activate(r, act);
      }
    }
  }
}
}  // namespace

void avgPool(const OpArgs& a) { pool<false>(a); }
void maxPool(const OpArgs& a) { pool<true>(a); }

}  // namespace fx::nn::ref
