// Concat: along channels (axis 3) pixel by pixel, otherwise the whole first
// input followed by the whole second.
#include <cstring>

#include "nn/layout/kernels.h"
#include "nn/op_params.h"
#include "nn/tensor.h"

namespace fx::nn::layout {

void concat(const OpArgs& a) {
  const int64_t n1 = elementCount(a.inShape), n2 = elementCount(a.in2Shape);
  if (concatParams(*a.op).axis != 3) {
    std::memcpy(a.out, a.in, sizeof(float) * static_cast<size_t>(n1));
    std::memcpy(a.out + n1, a.in2, sizeof(float) * static_cast<size_t>(n2));
    return;
  }
  const int64_t c1 = a.inShape.c, c2 = a.in2Shape.c;
  if (c1 < 1 || n1 < c1) return;
  const int64_t pixels = n1 / c1;
  for (int64_t p = 0; p < pixels; ++p) {
    std::memcpy(a.out + p * (c1 + c2), a.in + p * c1, sizeof(float) * static_cast<size_t>(c1));
    std::memcpy(a.out + p * (c1 + c2) + c1, a.in2 + p * c2, sizeof(float) * static_cast<size_t>(c2));
  }
}

}  // namespace fx::nn::layout
