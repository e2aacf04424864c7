// Weightless kernels: element-wise activations, Add and Mul with per-channel
// broadcasting, Mean, pooling, Resize, and the layout moves Pad, Copy, Concat.
//
// Built once with FX_SCALAR for the plain definitions and the layout kernels,
// and once per instruction set for the vector forms, which run across
// contiguous channels or elements and round every lane exactly like the
// definition.
#include <cmath>
#include <cstring>

#include "nn/kernels.h"

namespace fx {
namespace {
// The rounded 1/6: HardSwish multiplies by it rather than dividing by 6.
inline float hardSwishScale() {
  // memcpy reinterprets the 32-bit pattern as a float, so the scalar and vector builds use the
  // identical constant.
  const uint32_t bits = 0x3E2AAAABu;
  float k;
  std::memcpy(&k, &bits, 4);
  return k;
}
// Start value of MaxPool: -1e30 (0xF149F2CA).
constexpr float kMaxPoolStart = -1e30f;

// Shared window geometry for pooling.
struct PoolGeom {
  // Sizes come straight from the input and output shapes; c is the input channel count, used as
  // the channel stride of both input and output.
  int32_t hin, win, c, hout, wout, kh, kw, sh, sw, padTop, padLeft;
};
inline PoolGeom poolGeom(const OpArgs& a) {
  const OpDesc& op = *a.op;
  PoolGeom g{a.inShape.h, a.inShape.w, a.inShape.c, a.outShape.h, a.outShape.w,
             op.kernelH, op.kernelW, op.strideH, op.strideW, 0, 0};
  // Only padMode 0 derives the top and left pads, from output size, stride, kernel size and input
  // size via implicitPad. Any other mode leaves both at 0, so windows start at the output index
  // times the stride.
  if (op.padMode == 0) {
    g.padTop = implicitPad(g.hout, g.sh, g.kh, g.hin);
    g.padLeft = implicitPad(g.wout, g.sw, g.kw, g.win);
  }
  return g;
}

// Source row/column and weight for one bilinear output coordinate.
struct Lerp {
  // i0 and i1 are the two source indices around the position, each clamped to 0..in-1. d is the
  // position minus i0, which can fall outside 0..1 at the edges.
  int32_t i0, i1;
  float d;
};
// With alignCorners and more than one output, the first and last outputs land on the first and
// last inputs: in 4, out 8 gives 3/7, otherwise 4/8. A single output falls back to in/out, which
// avoids dividing by zero.
inline float resizeScale(int32_t in, int32_t out, bool alignCorners) {
  if (alignCorners && out > 1) return static_cast<float>(in - 1) / static_cast<float>(out - 1);
  return static_cast<float>(in) / static_cast<float>(out);
}
inline Lerp lerpAt(int32_t o, float scale, bool halfPixel, int32_t in) {
  const float f = halfPixel ? (static_cast<float>(o) + 0.5f) * scale - 0.5f : static_cast<float>(o) * scale;
  int32_t i0 = static_cast<int32_t>(__builtin_floorf(f));
  int32_t i1 = static_cast<int32_t>(__builtin_ceilf(f));
  if (i0 < 0) i0 = 0;
  if (i0 > in - 1) i0 = in - 1;  // only rounding of a huge size could get here
  if (i1 > in - 1) i1 = in - 1;
  if (i1 < 0) i1 = 0;
  return Lerp{i0, i1, f - static_cast<float>(i0)};
}
}  // namespace
}  // namespace fx

#if defined(FX_SCALAR)

namespace fx {
namespace ref {

// Every element is independent, so the output's element count covers the input. Any code other
// than HardSwish, Relu or Relu6 is computed as Sigmoid.
void unary(const OpArgs& a) {
  const int64_t n = elementCount(a.outShape);
  const auto code = static_cast<OpCode>(a.op->code);
  const float k = hardSwishScale();
  for (int64_t i = 0; i < n; ++i) {
    const float x = a.in[i];
    float r;
    switch (code) {
      // The product is taken as (x * t) * k in that order, which the vector form repeats operation
      // for operation.
      case OpCode::HardSwish: {
        float t = x + 3.0f;
        t = t < 0.0f ? 0.0f : (t > 6.0f ? 6.0f : t);
        r = (x * t) * k;
        break;
      }
      // Relu and Relu6 are activation codes 1 and 2, the same codes the vector build passes to
      // vactivate.
      case OpCode::Relu: r = activate(x, 1); break;
      case OpCode::Relu6: r = activate(x, 2); break;
      default: {  // Sigmoid
        // The exponential is taken in double and rounded once to float before 1 / (e + 1).
        const float e = static_cast<float>(std::exp(-static_cast<double>(x)));
        r = 1.0f / (e + 1.0f);
        break;
      }
    }
    a.out[i] = canonicalNaN(r);
  }
}

// Values are stored channel-innermost, so i % c is the channel of element i: with c 3, element 7
// is channel 1. An input with fewer elements than the output is read as one value per channel, and
// the activation code applies to the sum or product.
void binary(const OpArgs& a) {
  const int64_t n = elementCount(a.outShape);
  const int64_t c = a.outShape.c;
  const bool full1 = elementCount(a.inShape) == n;
  const bool full2 = elementCount(a.in2Shape) == n;
  const bool mul = a.op->code == static_cast<int32_t>(OpCode::Mul);
  for (int64_t i = 0; i < n; ++i) {
    const float x = full1 ? a.in[i] : a.in[i % c];
    const float y = full2 ? a.in2[i] : a.in2[i % c];
    a.out[i] = activate(mul ? x * y : x + y, a.op->activation);
  }
}

// Each channel steps by c through the interleaved input, sums its pixels in pixel order, then
// divides by the pixel count rather than multiplying by a reciprocal. The output holds one value
// per channel.
void mean(const OpArgs& a) {
  const int32_t c = a.inShape.c;
  const int64_t pixels = static_cast<int64_t>(a.inShape.h) * a.inShape.w;
  const float f = static_cast<float>(pixels);
  for (int32_t ch = 0; ch < c; ++ch) {
    float s = 0.0f;
    for (int64_t p = 0; p < pixels; ++p) s = s + a.in[p * c + ch];
    a.out[ch] = canonicalNaN(s / f);
  }
}

// The maximum and the sum are both gathered for every tap, and isMax picks which becomes the
// result. k counts only taps inside the input, so a padded border averages over fewer values. When
// no tap is inside, the divisor is 1, the average is 0 and the maximum stays at kMaxPoolStart.
void pool(const OpArgs& a) {
  const PoolGeom g = poolGeom(a);
  const bool isMax = a.op->code == static_cast<int32_t>(OpCode::MaxPool);
  for (int32_t y = 0; y < g.hout; ++y) {
    for (int32_t x = 0; x < g.wout; ++x) {
      float* o = a.out + (static_cast<int64_t>(y) * g.wout + x) * g.c;
      for (int32_t ch = 0; ch < g.c; ++ch) {
        float m = kMaxPoolStart, s = 0.0f;
        int32_t k = 0;
        for (int32_t ky = 0; ky < g.kh; ++ky) {
          const int32_t iy = y * g.sh - g.padTop + ky;
          if (iy < 0 || iy >= g.hin) continue;
          for (int32_t kx = 0; kx < g.kw; ++kx) {
            const int32_t ix = x * g.sw - g.padLeft + kx;
            if (ix < 0 || ix >= g.win) continue;
            const float v = a.in[(static_cast<int64_t>(iy) * g.win + ix) * g.c + ch];
            // A NaN compares false, so it never replaces m.
            if (v > m) m = v;
            s = s + v;
            ++k;
          }
        }
        const float r = isMax ? m : s / static_cast<float>(k > 1 ? k : 1);
        o[ch] = activate(r, a.op->activation);
      }
    }
  }
}

namespace {
// The source index is floor(in * index / out), computed in 64 bits so the product cannot overflow.
// With hin 3 and hout 4, rows 0..3 read rows 0, 0, 1, 2. Each output pixel copies all c channels
// of its source pixel at once.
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

// Bilinear mode blends four neighbours with weights 1 - d and d per axis. Each term is evaluated
// as (P * wy) * wx and the four are added left to right, the order the vector form keeps.
void resize(const OpArgs& a) {
  const OpDesc& op = *a.op;
  if (op.nearest() == 1) {
    resizeNearest(a);
    return;
  }
  const int32_t hin = a.inShape.h, win = a.inShape.w, c = a.inShape.c;
  const int32_t hout = a.outShape.h, wout = a.outShape.w;
  const float scaleY = resizeScale(hin, hout, op.alignCorners() != 0);
  const float scaleX = resizeScale(win, wout, op.alignCorners() != 0);
  for (int32_t y = 0; y < hout; ++y) {
    const Lerp ly = lerpAt(y, scaleY, op.halfPixel() != 0, hin);
    for (int32_t x = 0; x < wout; ++x) {
      const Lerp lx = lerpAt(x, scaleX, op.halfPixel() != 0, win);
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

}  // namespace ref

// The whole output is zeroed first, then each input pixel's cin values go to row y + padTop,
// column x + padLeft, starting at channel padFront. These writes stay inside the output only when
// hout, wout and cout are at least the input sizes plus those pads.
void padKernel(const OpArgs& a) {
  const OpDesc& op = *a.op;
  std::memset(a.out, 0, sizeof(float) * static_cast<size_t>(elementCount(a.outShape)));
  const int32_t hin = a.inShape.h, win = a.inShape.w, cin = a.inShape.c;
  const int32_t wout = a.outShape.w, cout = a.outShape.c;
  for (int32_t y = 0; y < hin; ++y) {
    for (int32_t x = 0; x < win; ++x) {
      std::memcpy(a.out + (static_cast<int64_t>(y + op.padTop()) * wout + x + op.padLeft()) * cout + op.padFront(),
                  a.in + (static_cast<int64_t>(y) * win + x) * cin, sizeof(float) * static_cast<size_t>(cin));
    }
  }
}

// Copies the smaller of the two element counts; any output past the input's count keeps its old
// contents.
void copyKernel(const OpArgs& a) {
  const int64_t nin = elementCount(a.inShape), nout = elementCount(a.outShape);
  std::memcpy(a.out, a.in, sizeof(float) * static_cast<size_t>(nin < nout ? nin : nout));
}

// For any axis but 3, the two buffers are laid end to end. For axis 3, each pixel's c1 channels
// from the first input are followed by its c2 channels from the second. Example with c1 2 and c2
// 3: pixel p fills out[5p..5p+1] from in and out[5p+2..5p+4] from in2.
void concatKernel(const OpArgs& a) {
  const int64_t n1 = elementCount(a.inShape), n2 = elementCount(a.in2Shape);
  if (a.op->axis() != 3) {
    std::memcpy(a.out, a.in, sizeof(float) * static_cast<size_t>(n1));
    std::memcpy(a.out + n1, a.in2, sizeof(float) * static_cast<size_t>(n2));
    return;
  }
  const int64_t c1 = a.inShape.c, c2 = a.in2Shape.c;
  // The pixel count is n1 / c1. A first input with no channels, or with fewer elements than one
  // pixel, returns here before that division and writes nothing.
  if (c1 < 1 || n1 < c1) return;
  const int64_t pixels = n1 / c1;
  for (int64_t p = 0; p < pixels; ++p) {
    std::memcpy(a.out + p * (c1 + c2), a.in + p * c1, sizeof(float) * static_cast<size_t>(c1));
    std::memcpy(a.out + p * (c1 + c2) + c1, a.in2 + p * c2, sizeof(float) * static_cast<size_t>(c2));
  }
}

}  // namespace fx

#else  // vector builds

#include "nn/simd.h"

namespace fx::FX_ISA_NS {

namespace {
// Runs f over n contiguous values one vector at a time; the last partial
// vector is masked.
template <typename F>
inline void eachVector(int64_t n, F f) {
  // Full vectors run unmasked, and any remainder gets one masked call with partial true, so no
  // lane reads or writes past n. With kLanes 8 and n 10: a full call at 0, then a 2-lane call at
  // 8.
  int64_t i = 0;
  for (; i + kLanes <= n; i += kLanes) f(i, maskFor(kLanes), false);
  if (i < n) f(i, maskFor(static_cast<int>(n - i)), true);
}
inline vf load(const float* p, Mask m, bool partial) { return partial ? vload(p, m) : vload(p); }
inline void store(float* p, vf v, Mask m, bool partial) {
  if (partial)
    vstore(p, v, m);
  else
    vstore(p, v);
}
}  // namespace

void unary(const OpArgs& a) {
  const int64_t n = elementCount(a.outShape);
  const auto code = static_cast<OpCode>(a.op->code);
  if (code == OpCode::Sigmoid) {  // the exponential is the C library's, one value at a time
    ref::unary(a);
    return;
  }
  // HardSwish clamps x + 3 with vmax then vmin and forms (x * t) * k, the same order as
  // ref::unary, so each lane rounds like the definition.
  const vf zero = vzero(), three = vset1(3.0f), six = vset1(6.0f), k = vset1(hardSwishScale());
  eachVector(n, [&](int64_t i, Mask m, bool partial) {
    const vf x = load(a.in + i, m, partial);
    vf r;
    if (code == OpCode::HardSwish) {
      const vf t = vmin(six, vmax(zero, vadd(x, three)));
      r = vcanonicalNaN(vmul(vmul(x, t), k));
    } else {
      r = vactivate(x, code == OpCode::Relu ? 1 : 2);
    }
    store(a.out + i, r, m, partial);
  });
}

// When both inputs are full size, the whole buffer is one contiguous run. Otherwise body runs once
// per pixel over its c channels. A full input advances by c each pixel, while a per-channel input
// restarts at its base pointer, which matches the scalar i % c reading.
void binary(const OpArgs& a) {
  const int64_t n = elementCount(a.outShape);
  const int64_t c = a.outShape.c;
  const bool full1 = elementCount(a.inShape) == n;
  const bool full2 = elementCount(a.in2Shape) == n;
  const bool mul = a.op->code == static_cast<int32_t>(OpCode::Mul);
  const int32_t act = a.op->activation;
  // Returning here keeps an empty output from reaching the n / c loop below.
  if (n == 0) return;
  auto body = [&](const float* x, const float* y, float* o, int64_t count) {
    eachVector(count, [&](int64_t i, Mask m, bool partial) {
      const vf u = load(x + i, m, partial), v = load(y + i, m, partial);
      store(o + i, vactivate(mul ? vmul(u, v) : vadd(u, v), act), m, partial);
    });
  };
  if (full1 && full2) {
    body(a.in, a.in2, a.out, n);
    return;
  }
  for (int64_t p = 0; p < n / c; ++p)
    body(full1 ? a.in + p * c : a.in, full2 ? a.in2 + p * c : a.in2, a.out + p * c, c);
}

// Lanes run across channels: each vector of channels sums every pixel in order, so each lane adds
// in the scalar order before the division.
void mean(const OpArgs& a) {
  const int32_t c = a.inShape.c;
  const int64_t pixels = static_cast<int64_t>(a.inShape.h) * a.inShape.w;
  const vf f = vset1(static_cast<float>(pixels));
  eachVector(c, [&](int64_t c0, Mask m, bool partial) {
    vf s = vzero();
    for (int64_t p = 0; p < pixels; ++p) s = vadd(s, load(a.in + p * c + c0, m, partial));
    store(a.out + c0, vcanonicalNaN(vdiv(s, f)), m, partial);
  });
}

// The range of kernel rows and columns inside the input is clipped once per output position
// instead of testing each tap. Example with padTop 1, stride 1, kernel 3, hin 5, y 0: iy0 is -1,
// ky0 is 1 and ky1 is 3, so two rows are read. k is the tap count of that range, or 0 when it is
// empty.
void pool(const OpArgs& a) {
  const PoolGeom g = poolGeom(a);
  const bool isMax = a.op->code == static_cast<int32_t>(OpCode::MaxPool);
  const int32_t act = a.op->activation;
  for (int32_t y = 0; y < g.hout; ++y) {
    const int32_t iy0 = y * g.sh - g.padTop;
    const int32_t ky0 = iy0 < 0 ? -iy0 : 0;
    const int32_t ky1 = iy0 + g.kh > g.hin ? g.hin - iy0 : g.kh;
    for (int32_t x = 0; x < g.wout; ++x) {
      const int32_t ix0 = x * g.sw - g.padLeft;
      const int32_t kx0 = ix0 < 0 ? -ix0 : 0;
      const int32_t kx1 = ix0 + g.kw > g.win ? g.win - ix0 : g.kw;
      const int32_t k = (ky1 > ky0 && kx1 > kx0) ? (ky1 - ky0) * (kx1 - kx0) : 0;
      float* o = a.out + (static_cast<int64_t>(y) * g.wout + x) * g.c;
      eachVector(g.c, [&](int64_t c0, Mask m, bool partial) {
        vf r = isMax ? vset1(kMaxPoolStart) : vzero();
        for (int32_t ky = ky0; ky < ky1; ++ky) {
          for (int32_t kx = kx0; kx < kx1; ++kx) {
            const vf v = load(a.in + (static_cast<int64_t>(iy0 + ky) * g.win + ix0 + kx) * g.c + c0, m, partial);
            r = isMax ? vmax(v, r) : vadd(r, v);  // a NaN tap leaves the maximum
          }
        }
        if (!isMax) r = vdiv(r, vset1(static_cast<float>(k > 1 ? k : 1)));
        store(o + c0, vactivate(r, act), m, partial);
      });
    }
  }
}

void resize(const OpArgs& a) {
  const OpDesc& op = *a.op;
  if (op.nearest() == 1) {  // whole-pixel copies
    ref::resize(a);
    return;
  }
  const int32_t hin = a.inShape.h, win = a.inShape.w, c = a.inShape.c;
  const int32_t hout = a.outShape.h, wout = a.outShape.w;
  const float scaleY = resizeScale(hin, hout, op.alignCorners() != 0);
  const float scaleX = resizeScale(win, wout, op.alignCorners() != 0);
  // Row weights are broadcast once per output row and column weights once per column. Each lane
  // then keeps the scalar term order (P * wy) * wx and left-to-right addition.
  for (int32_t y = 0; y < hout; ++y) {
    const Lerp ly = lerpAt(y, scaleY, op.halfPixel() != 0, hin);
    const vf wy0 = vset1(1.0f - ly.d), wy1 = vset1(ly.d);
    for (int32_t x = 0; x < wout; ++x) {
      const Lerp lx = lerpAt(x, scaleX, op.halfPixel() != 0, win);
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

}  // namespace fx::FX_ISA_NS

#endif
