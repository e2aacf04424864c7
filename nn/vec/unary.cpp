// HardSwish, Relu, Relu6 and Sigmoid over contiguous values.
#include "nn/tensor.h"
#include "nn/vec/activations.h"
#include "nn/vec/kernels.h"
#include "nn/vec/stream.h"

namespace fx::nn::FX_ISA_NS {
namespace {
// Every output value: the input has the output's shape.
template <typename F>
void eachValue(const OpArgs& a, F f) {
  eachVector(elementCount(a.outShape), [&](int64_t i, Mask m, bool partial) {
    store(a.out + i, f(load(a.in + i, m, partial)), m, partial);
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
