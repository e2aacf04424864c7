// Element-wise activations over the output's element count.
#include <cmath>

#include "nn/activation.h"
#include "nn/kernel_math.h"
#include "nn/ref/kernels.h"
#include "nn/tensor.h"

namespace fx::nn::ref {
namespace {
template <typename F>
void eachValue(const OpArgs& a, F f) {
  const int64_t n = elementCount(a.outShape);
  for (int64_t i = 0; i < n; ++i) a.out[i] = canonicalNaN(f(a.in[i]));
}
}  // namespace

// t = clamp(x + 3, 0, 6); (x * t) * K with K the rounded 1/6.
void hardSwish(const OpArgs& a) {
  const float k = hardSwishScale();
  eachValue(a, [k](float x) {
    float t = x + 3.0f;
    t = t < 0.0f ? 0.0f : (t > 6.0f ? 6.0f : t);
    return (x * t) * k;
  });
}

void relu(const OpArgs& a) {
  eachValue(a, [](float x) { return activate(x, 1); });
}

void relu6(const OpArgs& a) {
  eachValue(a, [](float x) { return activate(x, 2); });
}

// 1 / (e + 1) with e = exp(-x) taken in double precision and rounded.
void sigmoid(const OpArgs& a) {
  eachValue(a, [](float x) {
    const float e = static_cast<float>(std::exp(-static_cast<double>(x)));
    return 1.0f / (e + 1.0f);
  });
}

}  // namespace fx::nn::ref
