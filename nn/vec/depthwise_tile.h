// DepthwiseConv2D tile: P output pixels of one vector of channels. Each lane
// adds I(iy, ix, ch) * W(ky, kx, ch) in the reference order. Followers (an
// activation, an Add) of each stored value go to the same place in their
// tensors.
#pragma once
#include <cstdint>

#include "nn/vec/activations.h"
#include "nn/vec/simd.h"
#include "nn/vec/taps.h"

namespace fx::nn::FX_ISA_NS {
namespace {

// Pixels per tile for a window KW wide (0: any width). With 32 vector
// registers, 5-wide windows keep 16 accumulators; 3-wide ones do best with 8.
constexpr int depthwiseTilePixels(int kw) {
#if defined(FX_ISA_AVX512)
  return kw == 5 ? 16 : 8;
#else
  return kw == 5 ? 8 : 8;  // 16 registers
#endif
}

// The register type of a full vector (false) or of half a vector (true).
template <bool Half>
struct LanesOf {
  using type = vf;
};
template <>
struct LanesOf<true> {
  using type = vh;
};

// KW > 0: every column tap [0, KW) is inside (kw == KW), known when compiled.
// Half (with Tail, where kHalfVectors): exactly 8 channels, computed in
// half-width registers.
template <int P, bool Tail, int KW = 0, bool Half = false>
[[gnu::always_inline]] inline void depthwiseTile(const Taps& t, const float* w, const float* bias, float* out,
                                                 int64_t outStride, Mask tail, int32_t act, const Followers& f,
                                                 int64_t fAt) {
  using V = typename LanesOf<Half>::type;
  auto ld = [&](const float* p) -> V {
    if constexpr (Half)
      return hload(p);
    else
      return Tail ? vload(p, tail) : vload(p);
  };
  const V b = ld(bias);
  V acc[P];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) acc[p] = b;
  const int32_t kx0 = KW ? 0 : t.kx0, kx1 = KW ? KW : t.kx1, kw = KW ? KW : t.kw;
  for (int32_t ky = t.ky0; ky < t.ky1; ++ky) {
#pragma GCC unroll 8
    for (int32_t kx = kx0; kx < kx1; ++kx) {
      const float* wk = w + static_cast<int64_t>(ky * kw + kx) * t.cin;
      const V wv = ld(wk);
      const float* src = t.in + (t.base + ky * t.rowStride + static_cast<int64_t>(kx) * t.cin);
      // One pointer stepped from pixel to pixel: P separate offsets would
      // not all fit in registers.
      const float* s = src;
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p, s += t.pixStride) {
        const V x = ld(s);
        if constexpr (Half)
          acc[p] = hadd(acc[p], hmul(x, wv));
        else
          acc[p] = vadd(acc[p], vmul(x, wv));
      }
    }
  }
  auto sum = [&](int p) -> vf {
    if constexpr (Half)
      return hwiden(acc[p]);
    else
      return acc[p];
  };
  constexpr Lanes lanes = !Tail ? Lanes::All : Half ? Lanes::Low8 : Lanes::Masked;
  if (!f.any()) {
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) store(out + p * outStride, vactivate(sum(p), act), tail, lanes);
    return;
  }
  const Followers g = f;
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
    const vf r = vactivate(sum(p), act);
    store(out + p * outStride, r, tail, lanes);
    storeFollowers(g, fAt + p * outStride, r, tail, lanes);
  }
}

}  // namespace
}  // namespace fx::nn::FX_ISA_NS
