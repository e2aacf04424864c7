// Pad: the output is zeroed, then every input pixel's channels are copied to
// (y + top, x + left), from channel `front` on.
#include <cstring>

#include "nn/layout/kernels.h"
#include "nn/op_params.h"
#include "nn/tensor.h"

namespace fx::nn::layout {

void pad(const OpArgs& a) {
  const PadParams p = padParams(*a.op);
  std::memset(a.out, 0, sizeof(float) * static_cast<size_t>(elementCount(a.outShape)));
  const int32_t hin = a.inShape.h, win = a.inShape.w, cin = a.inShape.c;
  const int32_t wout = a.outShape.w, cout = a.outShape.c;
  for (int32_t y = 0; y < hin; ++y) {
    for (int32_t x = 0; x < win; ++x) {
      std::memcpy(a.out + (static_cast<int64_t>(y + p.top) * wout + x + p.left) * cout + p.front,
                  a.in + (static_cast<int64_t>(y) * win + x) * cin, sizeof(float) * static_cast<size_t>(cin));
    }
  }
}

}  // namespace fx::nn::layout
