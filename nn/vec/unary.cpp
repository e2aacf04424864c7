// HardSwish, Relu, Relu6 and Sigmoid over contiguous values.
#include "nn/tensor.h"
#include "nn/vec/activations.h"
#include "nn/vec/kernels.h"
#include "nn/vec/stream.h"

namespace fx::nn::FX_ISA_NS {
namespace {
// The values of output rows [begin, end): the input has the output's shape.
template <typename F>
void eachValue(const OpArgs& a, F f) {
  const RowSpan rows = rowsOf(a);
  if (rows.empty()) return;
  const int64_t perRow = static_cast<int64_t>(a.outShape.w) * a.outShape.c;
  const int64_t first = rows.begin * perRow;
  const float* in = a.in + first;
  float* out = a.out + first;
  eachVector((rows.end - rows.begin) * perRow, [&](int64_t i, Mask m, bool partial) {
    store(out + i, f(load(in + i, m, partial)), m, partial);
  });
}
}  // namespace

void hardSwish(const OpArgs& a) {
  eachValue(a, [](vf x) { return vhardSwish(x); });
}

void relu(const OpArgs& a) {
  eachValue(a, [](vf x) { return vactivate(x, 1); });
}

void relu6(const OpArgs& a) {
  eachValue(a, [](vf x) { return vactivate(x, 2); });
}

void sigmoid(const OpArgs& a) {
  int64_t slow = 0;
  eachValue(a, [&](vf x) { return vsigmoid(x, slow); });
}

int64_t negExp(const float* x, float* e, int64_t n) {
  int64_t slow = 0;
  eachVector(n, [&](int64_t i, Mask m, bool partial) { store(e + i, negExp(load(x + i, m, partial), slow), m, partial); });
  return slow;
}

}  // namespace fx::nn::FX_ISA_NS
