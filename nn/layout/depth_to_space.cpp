// DepthToSpace: each input pixel's channels, read as a b x b block of pixels
// of C channels each (row by row), become that block of the output. One row
// of a block is b*C values in a row of the input pixel and b whole pixels in
// a row of the output: one copy.
#include <cstring>

#include "nn/layout/kernels.h"
#include "nn/op_params.h"

namespace fx::nn::layout {

void depthToSpace(const OpArgs& a) {
  const int64_t b = depthToSpaceParams(*a.op).blockSize;
  const int64_t hin = a.inShape.h, win = a.inShape.w, cin = a.inShape.c;
  const int64_t wout = a.outShape.w, c = a.outShape.c;
  const size_t rowBytes = sizeof(float) * static_cast<size_t>(b * c);
  for (int64_t y = 0; y < hin; ++y)
    for (int64_t dy = 0; dy < b; ++dy) {
      float* o = a.out + ((y * b + dy) * wout) * c;
      const float* in = a.in + y * win * cin + dy * b * c;
      for (int64_t x = 0; x < win; ++x, o += b * c, in += cin) std::memcpy(o, in, rowBytes);
    }
}

}  // namespace fx::nn::layout
