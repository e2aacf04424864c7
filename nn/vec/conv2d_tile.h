// Conv2D tile: P output pixels x NV vectors of output channels, accumulators
// in registers. Each lane adds W(ky, kx, ci, co) * I(iy, ix, ci) in the
// reference order; Tail masks the last vector. Followers (an activation,
// an Add) of each stored value go to the same place in their tensors.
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

// Half (with Tail, where kHalfVectors): the last vector is exactly 8
// channels, computed in half-width registers.
template <int P, int NV, bool Tail, bool Half = false>
inline void convTile(const Taps& t, const float* w, int32_t cout, const float* bias, float* out, int64_t outStride,
                     Mask tail, int32_t act, const Followers& f, int64_t fAt) {
  constexpr int NF = Half ? NV - 1 : NV;  // full-width vectors
  vf acc[P][NF > 0 ? NF : 1];
  vh half[P];
#pragma GCC unroll 16
  for (int v = 0; v < NF; ++v) {
    const vf b = loadVec<NV, Tail>(bias, v, tail);
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) acc[p][v] = b;
  }
  if constexpr (Half) {
    const vh b = hload(bias + NF * kLanes);
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) half[p] = b;
  }
  // Within one row of taps, (kx, ci) for kx in [kx0, kx1) is one run of
  // contiguous input values and of weight rows: one loop, in the same order.
  for (int32_t ky = t.ky0; ky < t.ky1; ++ky) {
    const float* src = t.in + (t.base + ky * t.rowStride);
    const float* wk = w + static_cast<int64_t>(ky * t.kw) * t.cin * cout;
    const int32_t k1 = t.kx1 * t.cin;
    for (int32_t k = t.kx0 * t.cin; k < k1; ++k) {
      vf wv[NF > 0 ? NF : 1];
#pragma GCC unroll 16
      for (int v = 0; v < NF; ++v) wv[v] = loadVec<NV, Tail>(wk + static_cast<int64_t>(k) * cout, v, tail);
      vh wh{};
      if constexpr (Half) wh = hload(wk + static_cast<int64_t>(k) * cout + NF * kLanes);
      // One pointer stepped from pixel to pixel: P separate offsets would
      // not all fit in registers.
      const float* s = src + k;
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p, s += t.pixStride) {
        const vf x = vset1(*s);
#pragma GCC unroll 16
        for (int v = 0; v < NF; ++v) acc[p][v] = vadd(acc[p][v], vmul(wv[v], x));
        if constexpr (Half) half[p] = hadd(half[p], hmul(wh, hlow(x)));
      }
    }
  }
  auto sum = [&](int p, int v) { return Half && v == NF ? hwiden(half[p]) : acc[p][v < NF ? v : 0]; };
  auto lanesOf = [](int v) { return !(Tail && v == NV - 1) ? Lanes::All : Half ? Lanes::Low8 : Lanes::Masked; };
  if (!f.any()) {
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 16
      for (int v = 0; v < NV; ++v)
        store(out + p * outStride + v * kLanes, vactivate(sum(p, v), act), tail, lanesOf(v));
    return;
  }
  const Followers g = f;
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) {
      const vf r = vactivate(sum(p, v), act);
      const int64_t at = p * outStride + v * kLanes;
      store(out + at, r, tail, lanesOf(v));
      storeFollowers(g, fAt + at, r, tail, lanesOf(v));
    }
  }
}

}  // namespace
}  // namespace fx::nn::FX_ISA_NS
