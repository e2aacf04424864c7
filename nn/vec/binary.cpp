// Add and Mul across contiguous values; a per-channel input is streamed once
// per pixel. An activation after it, and an Add after that, may be written
// in the same sweep.
#include "nn/op_params.h"
#include "nn/tensor.h"
#include "nn/vec/activations.h"
#include "nn/vec/kernels.h"
#include "nn/vec/stream.h"

namespace fx::nn::FX_ISA_NS {
namespace {
template <bool Mul>
inline vf apply(vf u, vf v) {
  return Mul ? vmul(u, v) : vadd(u, v);
}

// One input full, the other one value per channel, NV whole vectors of
// channels: those held in registers for the whole sweep.
template <bool Mul, int NV>
void perChannel(const OpArgs& a, int64_t pixels, bool fullFirst, int32_t act) {
  const float* full = fullFirst ? a.in : a.in2;
  const float* chan = fullFirst ? a.in2 : a.in;
  constexpr int64_t c = NV * kLanes;
  vf ch[NV];
  for (int v = 0; v < NV; ++v) ch[v] = vload(chan + v * kLanes);
  const Followers f = followersOf(a);
  const bool follow = f.any();
  for (int64_t p = 0; p < pixels; ++p) {
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      const int64_t i = p * c + v * kLanes;
      const vf u = vload(full + i);
      const vf r = vactivate(fullFirst ? apply<Mul>(u, ch[v]) : apply<Mul>(ch[v], u), act);
      vstore(a.out + i, r);
      if (follow) storeFollowers(f, i, r, maskFor(kLanes), false);
    }
  }
}

template <bool Mul>
void combine(const OpArgs& a) {
  const int64_t n = elementCount(a.outShape);
  const int64_t c = a.outShape.c;
  const bool full1 = elementCount(a.inShape) == n;
  const bool full2 = elementCount(a.in2Shape) == n;
  const int32_t act = binaryParams(*a.op).activation;
  if (n == 0) return;
  auto body = [&](const float* x, const float* y, int64_t at, int64_t count) {
    float* o = a.out + at;
    if (a.post || a.addOut) {
      const Followers f = followersOf(a);
      eachVector(count, [&](int64_t i, Mask m, bool partial) {
        const vf u = load(x + i, m, partial), v = load(y + i, m, partial);
        const vf r = vactivate(Mul ? vmul(u, v) : vadd(u, v), act);
        store(o + i, r, m, partial);
        storeFollowers(f, at + i, r, m, partial);
      });
      return;
    }
    eachVector(count, [&](int64_t i, Mask m, bool partial) {
      const vf u = load(x + i, m, partial), v = load(y + i, m, partial);
      store(o + i, vactivate(Mul ? vmul(u, v) : vadd(u, v), act), m, partial);
    });
  };
  if (full1 && full2) {
    body(a.in, a.in2, 0, n);
    return;
  }
  if (full1 != full2 && c % kLanes == 0) {
    const int64_t pixels = n / c;
    switch (c / kLanes) {
      case 1: perChannel<Mul, 1>(a, pixels, full1, act); return;
      case 2: perChannel<Mul, 2>(a, pixels, full1, act); return;
      case 3: perChannel<Mul, 3>(a, pixels, full1, act); return;
      case 4: perChannel<Mul, 4>(a, pixels, full1, act); return;
      default: break;
    }
  }
  for (int64_t p = 0; p < n / c; ++p) body(full1 ? a.in + p * c : a.in, full2 ? a.in2 + p * c : a.in2, p * c, c);
}
}  // namespace

void add(const OpArgs& a) { combine<false>(a); }
void mul(const OpArgs& a) { combine<true>(a); }

}  // namespace fx::nn::FX_ISA_NS
