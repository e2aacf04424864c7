// DepthwiseConv2D tile: P output pixels of one vector of channels. Each lane
// adds I(iy, ix, ch) * W(ky, kx, ch) in the reference order. With `post`,
// the activation op postCode of each stored value goes to the same place
// there.
#pragma once
#include <cstdint>

#include "nn/vec/activations.h"
#include "nn/vec/simd.h"
#include "nn/vec/taps.h"

namespace fx::nn::FX_ISA_NS {
namespace {

constexpr int kDepthwiseTilePixels = 8;

template <int P, bool Tail>
inline void depthwiseTile(const Taps& t, const float* w, const float* bias, float* out, int64_t outStride, Mask tail,
                          int32_t act, float* post, int32_t postCode) {
  const vf b = Tail ? vload(bias, tail) : vload(bias);
  vf acc[P];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) acc[p] = b;
  for (int32_t ky = t.ky0; ky < t.ky1; ++ky) {
    for (int32_t kx = t.kx0; kx < t.kx1; ++kx) {
      const float* wk = w + static_cast<int64_t>(ky * t.kw + kx) * t.cin;
      const vf wv = Tail ? vload(wk, tail) : vload(wk);
      const float* src = t.in + (t.base + ky * t.rowStride + static_cast<int64_t>(kx) * t.cin);
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
        const float* s = src + p * t.pixStride;
        const vf x = Tail ? vload(s, tail) : vload(s);
        acc[p] = vadd(acc[p], vmul(x, wv));
      }
    }
  }
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
    const vf r = vactivate(acc[p], act);
    if (Tail) {
      vstore(out + p * outStride, r, tail);
      if (post) vstore(post + p * outStride, vcheapActivation(r, postCode), tail);
    } else {
      vstore(out + p * outStride, r);
      if (post) vstore(post + p * outStride, vcheapActivation(r, postCode));
    }
  }
}

}  // namespace
}  // namespace fx::nn::FX_ISA_NS
