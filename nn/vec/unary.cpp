// HardSwish, Relu and Relu6 over contiguous values.
#include "nn/kernel_math.h"
#include "nn/tensor.h"
#include "nn/vec/kernels.h"
#include "nn/vec/stream.h"

namespace fx::nn::FX_ISA_NS {
namespace {
template <typename F>
void eachValue(const OpArgs& a, F f) {
  eachVector(elementCount(a.outShape), [&](int64_t i, Mask m, bool partial) {
    store(a.out + i, f(load(a.in + i, m, partial)), m, partial);
  });
}
}  // namespace

void hardSwish(const OpArgs& a) {
  const vf zero = vzero(), three = vset1(3.0f), six = vset1(6.0f), k = vset1(hardSwishScale());
  eachValue(a, [&](vf x) {
    const vf t = vmin(six, vmax(zero, vadd(x, three)));
    return vcanonicalNaN(vmul(vmul(x, t), k));
  });
}

void relu(const OpArgs& a) {
  eachValue(a, [](vf x) { return vactivate(x, 1); });
}

void relu6(const OpArgs& a) {
  eachValue(a, [](vf x) { return vactivate(x, 2); });
}

}  // namespace fx::nn::FX_ISA_NS
