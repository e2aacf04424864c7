// Bilinear Resize with lanes across channels; nearest neighbour moves whole
// pixels and runs the reference copy. The columns' source positions and
// weights are worked out once per op (on the stack, up to kCachedColumns
// output columns), not once per output pixel.
#include "nn/kernel_math.h"
#include "nn/op_params.h"
#include "nn/ref/kernels.h"
#include "nn/vec/kernels.h"
#include "nn/vec/stream.h"

namespace fx::nn::FX_ISA_NS {
namespace {
constexpr int32_t kCachedColumns = 1024;
}  // namespace

void resize(const OpArgs& a) {
  const ResizeParams p = resizeParams(*a.op);
  if (p.nearest == 1) {
    ref::resize(a);
    return;
  }
  const int32_t hin = a.inShape.h, win = a.inShape.w, c = a.inShape.c;
  const int32_t wout = a.outShape.w;
  const float scaleY = resizeScale(hin, a.outShape.h, p.alignCorners != 0);
  const float scaleX = resizeScale(win, wout, p.alignCorners != 0);
  Lerp columns[kCachedColumns];
  const bool cached = wout <= kCachedColumns;
  if (cached)
    for (int32_t x = 0; x < wout; ++x) columns[x] = lerpAt(x, scaleX, p.halfPixel != 0, win);
  for (int32_t y = 0; y < a.outShape.h; ++y) {
    const Lerp ly = lerpAt(y, scaleY, p.halfPixel != 0, hin);
    const vf wy0 = vset1(1.0f - ly.d), wy1 = vset1(ly.d);
    for (int32_t x = 0; x < wout; ++x) {
      const Lerp lx = cached ? columns[x] : lerpAt(x, scaleX, p.halfPixel != 0, win);
      const vf wx0 = vset1(1.0f - lx.d), wx1 = vset1(lx.d);
      const float* p00 = a.in + (static_cast<int64_t>(ly.i0) * win + lx.i0) * c;
      const float* p01 = a.in + (static_cast<int64_t>(ly.i0) * win + lx.i1) * c;
      const float* p10 = a.in + (static_cast<int64_t>(ly.i1) * win + lx.i0) * c;
      const float* p11 = a.in + (static_cast<int64_t>(ly.i1) * win + lx.i1) * c;
      float* o = a.out + (static_cast<int64_t>(y) * wout + x) * c;
      eachVector(c, [&](int64_t c0, Mask m, bool partial) {
        vf r = vmul(vmul(load(p00 + c0, m, partial), wy0), wx0);
        r = vadd(r, vmul(vmul(load(p01 + c0, m, partial), wy0), wx1));
        r = vadd(r, vmul(vmul(load(p10 + c0, m, partial), wy1), wx0));
        r = vadd(r, vmul(vmul(load(p11 + c0, m, partial), wy1), wx1));
        store(o + c0, vcanonicalNaN(r), m, partial);
      });
    }
  }
}

}  // namespace fx::nn::FX_ISA_NS
