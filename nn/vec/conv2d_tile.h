// Conv2D tile: P output pixels x NV vectors of output channels, accumulators
// in registers. Each lane adds W(ky, kx, ci, co) * I(iy, ix, ci) in the
// reference order; Tail masks the last vector. With `post`, the activation
// op postCode of each stored value goes to the same place there.
#pragma once
#include <cstdint>

#include "nn/vec/activations.h"
#include "nn/vec/simd.h"
#include "nn/vec/taps.h"

namespace fx::nn::FX_ISA_NS {
namespace {

#if defined(FX_ISA_AVX512)
constexpr int kConvMaxVecs = 4;  // output channels per pass: 4 vectors
constexpr int convTilePixels(int nv) { return nv == 1 ? 12 : nv == 2 ? 10 : nv == 3 ? 7 : 6; }
#else
constexpr int kConvMaxVecs = 3;
constexpr int convTilePixels(int nv) { return nv == 1 ? 8 : nv == 2 ? 6 : 4; }
#endif

template <int NV, bool Tail>
inline vf loadVec(const float* p, int v, Mask tail) {
  return (Tail && v == NV - 1) ? vload(p + v * kLanes, tail) : vload(p + v * kLanes);
}

template <int P, int NV, bool Tail>
inline void convTile(const Taps& t, const float* w, int32_t cout, const float* bias, float* out, int64_t outStride,
                     Mask tail, int32_t act, float* post, int32_t postCode) {
  vf acc[P][NV];
#pragma GCC unroll 16
  for (int v = 0; v < NV; ++v) {
    const vf b = loadVec<NV, Tail>(bias, v, tail);
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) acc[p][v] = b;
  }
  for (int32_t ky = t.ky0; ky < t.ky1; ++ky) {
    for (int32_t kx = t.kx0; kx < t.kx1; ++kx) {
      const float* src = t.in + (t.base + ky * t.rowStride + static_cast<int64_t>(kx) * t.cin);
      const float* wk = w + static_cast<int64_t>(ky * t.kw + kx) * t.cin * cout;
      for (int32_t ci = 0; ci < t.cin; ++ci) {
        vf wv[NV];
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) wv[v] = loadVec<NV, Tail>(wk + static_cast<int64_t>(ci) * cout, v, tail);
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
          const vf x = vset1(src[p * t.pixStride + ci]);
#pragma GCC unroll 16
          for (int v = 0; v < NV; ++v) acc[p][v] = vadd(acc[p][v], vmul(wv[v], x));
        }
      }
    }
  }
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) {
      const vf r = vactivate(acc[p][v], act);
      const int64_t at = p * outStride + v * kLanes;
      if (Tail && v == NV - 1) {
        vstore(out + at, r, tail);
        if (post) vstore(post + at, vcheapActivation(r, postCode), tail);
      } else {
        vstore(out + at, r);
        if (post) vstore(post + at, vcheapActivation(r, postCode));
      }
    }
  }
}

}  // namespace
}  // namespace fx::nn::FX_ISA_NS
