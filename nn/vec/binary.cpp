// Add and Mul across contiguous values; a per-channel input is streamed once
// per pixel. An activation after it may be written in the same sweep.
#include "nn/op_params.h"
#include "nn/tensor.h"
#include "nn/vec/activations.h"
#include "nn/vec/kernels.h"
#include "nn/vec/stream.h"

namespace fx::nn::FX_ISA_NS {
namespace {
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
    if (a.post) {
      float* q = a.post + at;
      eachVector(count, [&](int64_t i, Mask m, bool partial) {
        const vf u = load(x + i, m, partial), v = load(y + i, m, partial);
        const vf r = vactivate(Mul ? vmul(u, v) : vadd(u, v), act);
        store(o + i, r, m, partial);
        store(q + i, vcheapActivation(r, a.postCode), m, partial);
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
  for (int64_t p = 0; p < n / c; ++p) body(full1 ? a.in + p * c : a.in, full2 ? a.in2 + p * c : a.in2, p * c, c);
}
}  // namespace

void add(const OpArgs& a) { combine<false>(a); }
void mul(const OpArgs& a) { combine<true>(a); }

}  // namespace fx::nn::FX_ISA_NS
