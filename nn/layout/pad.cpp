// Pad: every input pixel's channels are copied to (y + top, x + left), from
// channel `front` on; every other output value is written once, as zero.
#include <cstring>

#include "nn/layout/kernels.h"
#include "nn/op_params.h"
#include "nn/tensor.h"

namespace fx::nn::layout {

namespace {
void zero(float* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i) p[i] = 0.0f;
}
}  // namespace

void pad(const OpArgs& a) {
  const PadParams p = padParams(*a.op);
  const int32_t hin = a.inShape.h, win = a.inShape.w, cin = a.inShape.c;
  const int32_t hout = a.outShape.h, wout = a.outShape.w, cout = a.outShape.c;
  const int64_t rowValues = static_cast<int64_t>(wout) * cout;
  const int32_t back = cout - p.front - cin;
  const int32_t right = wout - p.left - win;
  for (int32_t y = 0; y < hout; ++y) {
    float* o = a.out + static_cast<int64_t>(y) * rowValues;
    const int32_t iy = y - p.top;
    if (iy < 0 || iy >= hin) {
      std::memset(o, 0, sizeof(float) * static_cast<size_t>(rowValues));
      continue;
    }
    zero(o, static_cast<int64_t>(p.left) * cout);
    o += static_cast<int64_t>(p.left) * cout;
    const float* in = a.in + static_cast<int64_t>(iy) * win * cin;
    for (int32_t x = 0; x < win; ++x, o += cout, in += cin) {
      zero(o, p.front);
      std::memcpy(o + p.front, in, sizeof(float) * static_cast<size_t>(cin));
      zero(o + p.front + cin, back);
    }
    zero(o, static_cast<int64_t>(right) * cout);
  }
}

}  // namespace fx::nn::layout
