// Mean with lanes across channels: each lane sums its channel in pixel order.
#include "nn/vec/kernels.h"
#include "nn/vec/stream.h"

namespace fx::nn::FX_ISA_NS {

void mean(const OpArgs& a) {
  const int32_t c = a.inShape.c;
  const int64_t pixels = static_cast<int64_t>(a.inShape.h) * a.inShape.w;
  const vf f = vset1(static_cast<float>(pixels));
  eachVector(c, [&](int64_t c0, Mask m, bool partial) {
    vf s = vzero();
    for (int64_t p = 0; p < pixels; ++p) s = vadd(s, load(a.in + p * c + c0, m, partial));
    store(a.out + c0, vcanonicalNaN(vdiv(s, f)), m, partial);
  });
}

}  // namespace fx::nn::FX_ISA_NS
