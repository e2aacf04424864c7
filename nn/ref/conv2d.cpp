// Conv2D: acc(co) = bias(co), then for every tap inside the input and every
// input channel, acc(co) += W(ky, kx, ci, co) * I(iy, ix, ci); weights were
// reordered at load so that co is contiguous.
#include "nn/activation.h"
#include "nn/ref/kernels.h"
#include "nn/window.h"

namespace fx::nn::ref {

void conv2d(const OpArgs& a) {
  const Window g = forwardWindow(a);
  const int32_t act = windowParams(*a.op).activation;
  for (int32_t y = 0; y < g.hout; ++y) {
    for (int32_t x = 0; x < g.wout; ++x) {
      float* o = a.out + (static_cast<int64_t>(y) * g.wout + x) * g.cout;
      for (int32_t co = 0; co < g.cout; ++co) o[co] = a.bias[co];
      for (int32_t ky = 0; ky < g.kh; ++ky) {
        const int32_t iy = y * g.sh - g.padTop + ky;
        if (iy < 0 || iy >= g.hin) continue;
        for (int32_t kx = 0; kx < g.kw; ++kx) {
          const int32_t ix = x * g.sw - g.padLeft + kx;
          if (ix < 0 || ix >= g.win) continue;
          const float* px = a.in + (static_cast<int64_t>(iy) * g.win + ix) * g.cin;
          const float* w = a.weights + static_cast<int64_t>(ky * g.kw + kx) * g.cin * g.cout;
          for (int32_t ci = 0; ci < g.cin; ++ci) {
            const float v = px[ci];
            const float* wr = w + static_cast<int64_t>(ci) * g.cout;
            for (int32_t co = 0; co < g.cout; ++co) o[co] = o[co] + wr[co] * v;
          }
        }
      }
      for (int32_t co = 0; co < g.cout; ++co) o[co] = activate(o[co], act);
    }
  }
}

}  // namespace fx::nn::ref
