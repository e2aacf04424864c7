// AvgPool and MaxPool with lanes across channels, visiting only the taps
// inside the input, in the reference order.
#include "nn/kernel_math.h"
#include "nn/vec/kernels.h"
#include "nn/vec/stream.h"
#include "nn/window.h"

namespace fx::nn::FX_ISA_NS {
namespace {
// For each output pixel, clips the window's row and column taps to the input so padding taps are
// never loaded; kernels then sweep channels one vector at a time.
template <bool IsMax>
void pool(const OpArgs& a) {
  const Window g = forwardWindow(a);
  const int32_t c = g.cin;
  const int32_t act = windowParams(*a.op).activation;
  for (int32_t y = 0; y < g.hout; ++y) {
    const int32_t iy0 = y * g.sh - g.padTop;
    const int32_t ky0 = iy0 < 0 ? -iy0 : 0;
    // Example: padTop 1, kh 3, y 0 gives iy0 -1, so ky0 is 1 and ky1 is 3 when hin is at least 2:
    // only two rows are visited.
    const int32_t ky1 = iy0 + g.kh > g.hin ? g.hin - iy0 : g.kh;
    for (int32_t x = 0; x < g.wout; ++x) {
      const int32_t ix0 = x * g.sw - g.padLeft;
      const int32_t kx0 = ix0 < 0 ? -ix0 : 0;
      const int32_t kx1 = ix0 + g.kw > g.win ? g.win - ix0 : g.kw;
      // k counts only the inside taps, so padding never enters the average; it is 0 when the
      // window misses the input.
      const int32_t k = (ky1 > ky0 && kx1 > kx0) ? (ky1 - ky0) * (kx1 - kx0) : 0;
      float* o = a.out + (static_cast<int64_t>(y) * g.wout + x) * c;
      eachVector(c, [&](int64_t c0, Mask m, bool partial) {
        vf r = IsMax ? vset1(kMaxPoolStart) : vzero();
        for (int32_t ky = ky0; ky < ky1; ++ky) {
          for (int32_t kx = kx0; kx < kx1; ++kx) {
            const vf v = load(a.in + (static_cast<int64_t>(iy0 + ky) * g.win + ix0 + kx) * c + c0, m, partial);
            r = IsMax ? vmax(v, r) : vadd(r, v);  // a NaN tap leaves the maximum
          }
        }
        // A k of 0 divides by 1, so an empty window averages to 0 instead of 0/0 giving NaN.
        if (!IsMax) r = vdiv(r, vset1(static_cast<float>(k > 1 ? k : 1)));
        store(o + c0, vactivate(r, act), m, partial);
      });
    }
  }
}
}  // namespace

void avgPool(const OpArgs& a) { pool<false>(a); }
void maxPool(const OpArgs& a) { pool<true>(a); }

}  // namespace fx::nn::FX_ISA_NS
