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
// Mul is a template argument, so each instantiation compiles to a single vmul or vadd with no
// branch at run time.
template <bool Mul>
inline vf apply(vf u, vf v) {
  return Mul ? vmul(u, v) : vadd(u, v);
}

// One input full, the other one value per channel: NV whole vectors of
// channels and, with Tail, a partial one, held in registers for the whole
// sweep.
template <bool Mul, int NV, bool Tail>
void perChannel(const OpArgs& a, int64_t p0, int64_t p1, bool fullFirst, int32_t act) {
  const float* full = fullFirst ? a.in : a.in2;
  const float* chan = fullFirst ? a.in2 : a.in;
  const int64_t c = a.outShape.c;
  constexpr int kVecs = NV + (Tail ? 1 : 0);
  // With Tail the last vector holds c - NV * kLanes channels: for kLanes 8 and c 20, NV is 2 and
  // the mask keeps 4 lanes.
  const Mask tail = maskFor(Tail ? static_cast<int>(c - NV * kLanes) : kLanes);
  vf ch[kVecs];
  // The per-channel values are loaded once, before the pixel loop, and stay in registers for every
  // pixel.
  for (int v = 0; v < kVecs; ++v) ch[v] = load(chan + v * kLanes, tail, Tail && v == NV);
  const Followers f = followersOf(a);
  const bool follow = f.any();
  for (int64_t p = p0; p < p1; ++p) {
#pragma GCC unroll 9
    for (int v = 0; v < kVecs; ++v) {
      const bool partial = Tail && v == NV;
      const int64_t i = p * c + v * kLanes;
      const vf u = load(full + i, tail, partial);
      // The operands keep the order of in and in2 whichever one is full.
      const vf r = vactivate(fullFirst ? apply<Mul>(u, ch[v]) : apply<Mul>(ch[v], u), act);
      store(a.out + i, r, tail, partial);
      // Followers get the activated value r at the output's own index.
      if (follow) storeFollowers(f, i, r, tail, partial);
    }
  }
}

// Turns the run-time vector count into a template argument; false means the count has no register
// version and the caller uses the per-pixel loop instead.
template <bool Mul, bool Tail>
bool perChannelOf(const OpArgs& a, int64_t p0, int64_t p1, bool fullFirst, int32_t act, int64_t vecs) {
  switch (vecs) {
    case 0:
      if constexpr (Tail) {
        perChannel<Mul, 0, true>(a, p0, p1, fullFirst, act);
        return true;
      }
      // Whole vectors only and none of them leaves nothing to hold in registers.
      return false;
    case 1: perChannel<Mul, 1, Tail>(a, p0, p1, fullFirst, act); return true;
    case 2: perChannel<Mul, 2, Tail>(a, p0, p1, fullFirst, act); return true;
    case 3: perChannel<Mul, 3, Tail>(a, p0, p1, fullFirst, act); return true;
    case 4: perChannel<Mul, 4, Tail>(a, p0, p1, fullFirst, act); return true;
    case 5: perChannel<Mul, 5, Tail>(a, p0, p1, fullFirst, act); return true;
    case 6: perChannel<Mul, 6, Tail>(a, p0, p1, fullFirst, act); return true;
    case 7: perChannel<Mul, 7, Tail>(a, p0, p1, fullFirst, act); return true;
    case 8: perChannel<Mul, 8, Tail>(a, p0, p1, fullFirst, act); return true;
    // More than 8 vectors of channels would not fit in registers.
    default: return false;
  }
}

template <bool Mul>
void combine(const OpArgs& a) {
  const int64_t n = elementCount(a.outShape);
  const int64_t c = a.outShape.c;
  // An input whose element count differs from the output's is read as one value per channel: c
  // values reused at every pixel.
  const bool full1 = elementCount(a.inShape) == n;
  const bool full2 = elementCount(a.in2Shape) == n;
  const int32_t act = binaryParams(*a.op).activation;
  // Returning here keeps the n / c below from dividing by zero when c is 0.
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
  if (full1 != full2) {
    // For c 20 and kLanes 8, 20 % 8 is 4, so the Tail version runs with c / kLanes = 2 whole
    // vectors.
    const bool done = c % kLanes ? perChannelOf<Mul, true>(a, 0, n / c, full1, act, c / kLanes)
                                 : perChannelOf<Mul, false>(a, 0, n / c, full1, act, c / kLanes);
    if (done) return;
  }
  // Per-pixel fallback: a full input advances by c each pixel, and a per-channel input stays at
  // its start.
  for (int64_t p = 0; p < n / c; ++p) body(full1 ? a.in + p * c : a.in, full2 ? a.in2 + p * c : a.in2, p * c, c);
}
}  // namespace

void add(const OpArgs& a) { combine<false>(a); }
void mul(const OpArgs& a) { combine<true>(a); }

}  // namespace fx::nn::FX_ISA_NS
