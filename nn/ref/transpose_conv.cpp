// TransposeConv: every input pixel scatters a KH x KW block of dot products
// (over contiguous input channels) into the output, which starts as the bias.
// Overlapping blocks add in input-pixel order. Activation is not applied.
#include "nn/activation.h"
#include "nn/ref/kernels.h"
#include "nn/window.h"

namespace fx::nn::ref {

void transposeConv(const OpArgs& a) {
  const Window g = transposedWindow(a);
  const int64_t pixels = static_cast<int64_t>(g.hout) * g.wout;
  for (int64_t p = 0; p < pixels; ++p)
    for (int32_t co = 0; co < g.cout; ++co) a.out[p * g.cout + co] = a.bias[co];
  for (int32_t iy = 0; iy < g.hin; ++iy) {
    for (int32_t ix = 0; ix < g.win; ++ix) {
      const float* px = a.in + (static_cast<int64_t>(iy) * g.win + ix) * g.cin;
      for (int32_t ky = 0; ky < g.kh; ++ky) {
        const int32_t oy = iy * g.sh - g.padTop + ky;
        if (oy < 0 || oy >= g.hout) continue;
        for (int32_t kx = 0; kx < g.kw; ++kx) {
          const int32_t ox = ix * g.sw - g.padLeft + kx;
          if (ox < 0 || ox >= g.wout) continue;
          float* o = a.out + (static_cast<int64_t>(oy) * g.wout + ox) * g.cout;
          for (int32_t co = 0; co < g.cout; ++co) {
            const float* w = a.weights + (static_cast<int64_t>(co * g.kh + ky) * g.kw + kx) * g.cin;
            float s = 0.0f;
            for (int32_t ci = 0; ci < g.cin; ++ci) s = s + px[ci] * w[ci];
            o[co] = o[co] + s;
          }
        }
      }
    }
  }
  for (int64_t i = 0; i < pixels * g.cout; ++i) a.out[i] = canonicalNaN(a.out[i]);
}

}  // namespace fx::nn::ref
