// Resize: nearest neighbour copies whole pixels; bilinear mixes four input
// pixels with weights from the (unclamped) source position, each term
// evaluated as (P * wy) * wx and the four added left to right.
#include <cstring>

#include "nn/activation.h"
#include "nn/kernel_math.h"
#include "nn/op_params.h"
#include "nn/ref/kernels.h"

namespace fx::nn::ref {
namespace {
// The source row is floor(hin * y / hout), computed in 64 bits so the product cannot overflow,
// then clamped to the last row. With hin 3 and hout 4, output rows 0..3 read rows 0, 0, 1, 2. Each
// output pixel copies all c channels of its source pixel at once.
void resizeNearest(const OpArgs& a) {
  const int32_t hin = a.inShape.h, win = a.inShape.w, c = a.inShape.c;
  const int32_t hout = a.outShape.h, wout = a.outShape.w;
  for (int32_t y = 0; y < hout; ++y) {
    int32_t sy = static_cast<int32_t>(static_cast<int64_t>(hin) * y / hout);
    if (sy > hin - 1) sy = hin - 1;
    for (int32_t x = 0; x < wout; ++x) {
      int32_t sx = static_cast<int32_t>(static_cast<int64_t>(win) * x / wout);
      if (sx > win - 1) sx = win - 1;
      std::memcpy(a.out + (static_cast<int64_t>(y) * wout + x) * c,
                  a.in + (static_cast<int64_t>(sy) * win + sx) * c, sizeof(float) * static_cast<size_t>(c));
    }
  }
}
}  // namespace

void resize(const OpArgs& a) {
  const ResizeParams p = resizeParams(*a.op);
  // A nearest value of 1 selects whole-pixel copies; any other value takes the bilinear path.
  if (p.nearest == 1) {
    resizeNearest(a);
    return;
  }
  const int32_t hin = a.inShape.h, win = a.inShape.w, c = a.inShape.c;
  const int32_t hout = a.outShape.h, wout = a.outShape.w;
  const float scaleY = resizeScale(hin, hout, p.alignCorners != 0);
  const float scaleX = resizeScale(win, wout, p.alignCorners != 0);
  // The Lerp for a row is computed once per y and the one for a column once per x. Every channel
  // of an output pixel then blends the same four neighbours p00, p01, p10 and p11, which are row
  // i0 or i1 crossed with column i0 or i1.
  for (int32_t y = 0; y < hout; ++y) {
    const Lerp ly = lerpAt(y, scaleY, p.halfPixel != 0, hin);
    for (int32_t x = 0; x < wout; ++x) {
      const Lerp lx = lerpAt(x, scaleX, p.halfPixel != 0, win);
      const float* p00 = a.in + (static_cast<int64_t>(ly.i0) * win + lx.i0) * c;
      const float* p01 = a.in + (static_cast<int64_t>(ly.i0) * win + lx.i1) * c;
      const float* p10 = a.in + (static_cast<int64_t>(ly.i1) * win + lx.i0) * c;
      const float* p11 = a.in + (static_cast<int64_t>(ly.i1) * win + lx.i1) * c;
      float* o = a.out + (static_cast<int64_t>(y) * wout + x) * c;
      const float wy0 = 1.0f - ly.d, wy1 = ly.d, wx0 = 1.0f - lx.d, wx1 = lx.d;
      for (int32_t ch = 0; ch < c; ++ch)
        o[ch] = canonicalNaN(p00[ch] * wy0 * wx0 + p01[ch] * wy0 * wx1 + p10[ch] * wy1 * wx0 + p11[ch] * wy1 * wx1);
    }
  }
}

}  // namespace fx::nn::ref
