// Add and Mul. An input whose element count is not the output's is read as
// one value per output channel.
#include "nn/activation.h"
#include "nn/op_params.h"
#include "nn/ref/kernels.h"
#include "nn/tensor.h"

namespace fx::nn::ref {
namespace {
template <bool Mul>
void combine(const OpArgs& a) {
  const int64_t n = elementCount(a.outShape);
  const int64_t c = a.outShape.c;
  const bool full1 = elementCount(a.inShape) == n;
  const bool full2 = elementCount(a.in2Shape) == n;
  const int32_t act = binaryParams(*a.op).activation;
  for (int64_t i = 0; i < n; ++i) {
    const float x = full1 ? a.in[i] : a.in[i % c];
    const float y = full2 ? a.in2[i] : a.in2[i % c];
    a.out[i] = activate(Mul ? x * y : x + y, act);
  }
}
}  // namespace

void add(const OpArgs& a) { combine<false>(a); }
void mul(const OpArgs& a) { combine<true>(a); }

}  // namespace fx::nn::ref
