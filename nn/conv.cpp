// Convolution family: Conv2D, DepthwiseConv2D and TransposeConv.
//
// This file is built once with FX_SCALAR for the plain definitions (namespace
// fx::ref) and once per instruction set for the vector forms. The vector forms
// run across output channels (or, for TransposeConv, across pixels) and keep
// every lane's sequence of binary32 multiplies and adds exactly as in the
// definition, so their results are bit-identical.
#include "nn/kernels.h"

#if defined(FX_SCALAR)

namespace fx::ref {

namespace {
struct Geometry {
  int32_t hin, win, cin, hout, wout, cout, kh, kw, sh, sw, padTop, padLeft;
};
// conv2d and depthwise pass true and, when padMode is 0, take their pads from implicitPad; any
// other padMode leaves both pads 0. transposeConv passes false and sets its own pads.
Geometry geometry(const OpArgs& a, bool implicitPadding) {
  const OpDesc& op = *a.op;
  Geometry g{a.inShape.h, a.inShape.w, a.inShape.c, a.outShape.h, a.outShape.w, a.outShape.c,
             op.kernelH, op.kernelW, op.strideH, op.strideW, 0, 0};
  if (implicitPadding && op.padMode == 0) {
    g.padTop = implicitPad(g.hout, g.sh, g.kh, g.hin);
    g.padLeft = implicitPad(g.wout, g.sw, g.kw, g.win);
  }
  return g;
}
}  // namespace

// Each output pixel starts at its bias, adds the products of every tap inside the input channel by
// channel, then applies the activation. Taps outside the input are skipped rather than read as
// zeros.
void conv2d(const OpArgs& a) {
  const Geometry g = geometry(a, true);
  for (int32_t y = 0; y < g.hout; ++y) {
    for (int32_t x = 0; x < g.wout; ++x) {
      float* o = a.out + (static_cast<int64_t>(y) * g.wout + x) * g.cout;
      for (int32_t co = 0; co < g.cout; ++co) o[co] = a.bias[co];
      for (int32_t ky = 0; ky < g.kh; ++ky) {
        const int32_t iy = y * g.sh - g.padTop + ky;
        if (iy < 0 || iy >= g.hin) continue;
        for (int32_t kx = 0; kx < g.kw; ++kx) {
          const int32_t ix = x * g.sw - g.padLeft + kx;
          if (ix < 0 || ix >= g.win) continue;
          const float* px = a.in + (static_cast<int64_t>(iy) * g.win + ix) * g.cin;
          // Weights are laid out kh x kw x cin x cout with cout innermost, so one input value
          // meets a contiguous row of cout weights.
          const float* w = a.weights + static_cast<int64_t>(ky * g.kw + kx) * g.cin * g.cout;
          for (int32_t ci = 0; ci < g.cin; ++ci) {
            const float v = px[ci];
            const float* wr = w + static_cast<int64_t>(ci) * g.cout;
            // This order of additions per output channel (bias, then ky, kx, ci ascending) is what
            // the vector forms reproduce lane by lane.
            for (int32_t co = 0; co < g.cout; ++co) o[co] = o[co] + wr[co] * v;
          }
        }
      }
      for (int32_t co = 0; co < g.cout; ++co) o[co] = activate(o[co], a.op->activation);
    }
  }
}

// Each channel is filtered on its own with a kh x kw x c weight table. The input is indexed with
// the output's channel count c.
void depthwise(const OpArgs& a) {
  const Geometry g = geometry(a, true);
  const int32_t c = g.cout;
  for (int32_t y = 0; y < g.hout; ++y) {
    for (int32_t x = 0; x < g.wout; ++x) {
      float* o = a.out + (static_cast<int64_t>(y) * g.wout + x) * c;
      for (int32_t ch = 0; ch < c; ++ch) o[ch] = a.bias[ch];
      for (int32_t ky = 0; ky < g.kh; ++ky) {
        const int32_t iy = y * g.sh - g.padTop + ky;
        if (iy < 0 || iy >= g.hin) continue;
        for (int32_t kx = 0; kx < g.kw; ++kx) {
          const int32_t ix = x * g.sw - g.padLeft + kx;
          if (ix < 0 || ix >= g.win) continue;
          const float* px = a.in + (static_cast<int64_t>(iy) * g.win + ix) * c;
          const float* w = a.weights + static_cast<int64_t>(ky * g.kw + kx) * c;
          for (int32_t ch = 0; ch < c; ++ch) o[ch] = o[ch] + px[ch] * w[ch];
        }
      }
      for (int32_t ch = 0; ch < c; ++ch) o[ch] = activate(o[ch], a.op->activation);
    }
  }
}

// Scatters rather than gathers: each input pixel adds one dot product over its cin channels per
// tap into output pixel (iy*sh - padTop + ky, ix*sw - padLeft + kx). The output must therefore
// hold the biases before any input is visited.
void transposeConv(const OpArgs& a) {
  Geometry g = geometry(a, false);
  // Padding mirrors the forward rule with input and output exchanged.
  g.padTop = implicitPad(g.hin, g.sh, g.kh, g.hout);
  g.padLeft = implicitPad(g.win, g.sw, g.kw, g.wout);
  const int64_t pixels = static_cast<int64_t>(g.hout) * g.wout;
  for (int64_t p = 0; p < pixels; ++p)
    for (int32_t co = 0; co < g.cout; ++co) a.out[p * g.cout + co] = a.bias[co];
  for (int32_t iy = 0; iy < g.hin; ++iy) {
    for (int32_t ix = 0; ix < g.win; ++ix) {
      const float* px = a.in + (static_cast<int64_t>(iy) * g.win + ix) * g.cin;
      for (int32_t ky = 0; ky < g.kh; ++ky) {
        const int32_t oy = iy * g.sh - g.padTop + ky;
        if (oy < 0 || oy >= g.hout) continue;
        for (int32_t kx = 0; kx < g.kw; ++kx) {
          const int32_t ox = ix * g.sw - g.padLeft + kx;
          if (ox < 0 || ox >= g.wout) continue;
          float* o = a.out + (static_cast<int64_t>(oy) * g.wout + ox) * g.cout;
          for (int32_t co = 0; co < g.cout; ++co) {
            const float* w = a.weights + (static_cast<int64_t>(co * g.kh + ky) * g.kw + kx) * g.cin;
            float s = 0.0f;
            // Each dot product starts from 0 and is added to the output once, after its last
            // channel.
            for (int32_t ci = 0; ci < g.cin; ++ci) s = s + px[ci] * w[ci];
            o[co] = o[co] + s;
          }
        }
      }
    }
  }
  for (int64_t i = 0; i < pixels * g.cout; ++i) a.out[i] = canonicalNaN(a.out[i]);
}

}  // namespace fx::ref

#else  // vector builds

#include <type_traits>

#include "nn/simd.h"

namespace fx::FX_ISA_NS {
namespace {

#if defined(FX_ISA_AVX512)
constexpr int kMaxVecs = 4;  // output channels per pass: 4 vectors
// Pixels per tile for NV channel vectors. P*NV accumulators stay near constant as NV grows: 12,
// 20, 21 and 24 here, and 8, 12 and 12 in the other build.
constexpr int convTile(int nv) { return nv == 1 ? 12 : nv == 2 ? 10 : nv == 3 ? 7 : 6; }
#else
constexpr int kMaxVecs = 3;
constexpr int convTile(int nv) { return nv == 1 ? 8 : nv == 2 ? 6 : 4; }
#endif
constexpr int kDwTile = 8;

// Where the taps of one tile of output pixels lie in the input. base is the
// index of tap (0, 0) of the tile's first pixel; it may lie outside the input
// when the tap range excludes the outside taps.
struct Taps {
  const float* in;
  int64_t base;
  int64_t pixStride;  // between neighbouring output pixels
  int64_t rowStride;  // between input rows
  // Floats per input pixel, used to step between kx taps. dwPixels also steps its weights by it
  // per tap.
  int32_t cin;
  // Tap window [ky0, ky1) x [kx0, kx1), clipped to the input. kw stays the full kernel width for
  // weight indexing.
  int32_t ky0, ky1, kx0, kx1, kw;
};

template <int NV, bool Tail>
inline vf loadVec(const float* p, int v, Mask tail) {
  return (Tail && v == NV - 1) ? vload(p + v * kLanes, tail) : vload(p + v * kLanes);
}

// P output pixels x NV vectors of output channels, accumulators in registers.
template <int P, int NV, bool Tail>
inline void convPixels(const Taps& t, const float* w, int32_t cout, const float* bias,
                       float* out, int64_t outStride, Mask tail, int32_t act) {
  // Every accumulator starts at the bias, so an empty tap window stores the activated bias, as the
  // reference does.
  vf acc[P][NV];
#pragma GCC unroll 16
  for (int v = 0; v < NV; ++v) {
    const vf b = loadVec<NV, Tail>(bias, v, tail);
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) acc[p][v] = b;
  }
  for (int32_t ky = t.ky0; ky < t.ky1; ++ky) {
    for (int32_t kx = t.kx0; kx < t.kx1; ++kx) {
      // The offset is summed as int64 before the pointer addition, so a base outside the input is
      // never itself turned into a pointer.
      const float* src = t.in + (t.base + ky * t.rowStride + static_cast<int64_t>(kx) * t.cin);
      const float* wk = w + static_cast<int64_t>(ky * t.kw + kx) * t.cin * cout;
      for (int32_t ci = 0; ci < t.cin; ++ci) {
        vf wv[NV];
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) wv[v] = loadVec<NV, Tail>(wk + static_cast<int64_t>(ci) * cout, v, tail);
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
          const vf x = vset1(src[p * t.pixStride + ci]);
#pragma GCC unroll 16
          // Separate multiply and add in ky, kx, ci order give each lane the reference's sequence
          // for its channel.
          for (int v = 0; v < NV; ++v) acc[p][v] = vadd(acc[p][v], vmul(wv[v], x));
        }
      }
    }
  }
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) {
      const vf r = vactivate(acc[p][v], act);
      if (Tail && v == NV - 1)
        vstore(out + p * outStride + v * kLanes, r, tail);
      else
        vstore(out + p * outStride + v * kLanes, r);
    }
  }
}

struct ConvGeom {
  int32_t hin, win, cin, hout, wout, cout, kh, kw, sh, sw, padTop, padLeft;
  int32_t xlo, xhi;  // output columns [xlo, xhi) have every column tap inside
};

// Uses the reference padding rule and finds the output columns whose horizontal taps all lie
// inside the input. Those columns can be tiled without clipping.
ConvGeom convGeom(const OpArgs& a) {
  const OpDesc& op = *a.op;
  ConvGeom g{a.inShape.h, a.inShape.w, a.inShape.c, a.outShape.h, a.outShape.w, a.outShape.c,
             op.kernelH, op.kernelW, op.strideH, op.strideW, 0, 0, 0, 0};
  if (op.padMode == 0) {
    g.padTop = implicitPad(g.hout, g.sh, g.kh, g.hin);
    g.padLeft = implicitPad(g.wout, g.sw, g.kw, g.win);
  }
  // xlo is the first column with x*sw >= padLeft, rounding up: padLeft 1 and sw 2 give 1.
  g.xlo = (g.padLeft + g.sw - 1) / g.sw;
  const int32_t lastStart = g.win - g.kw + g.padLeft;  // x*sw must not exceed this
  // xhi is one past the last column that fits. With win 7, kw 3, padLeft 1 and sw 2, lastStart is
  // 5 and xhi is 3: column 2 reads inputs 3..5, while column 3 would reach 7. A negative lastStart
  // means no column fits.
  g.xhi = lastStart < 0 ? 0 : lastStart / g.sw + 1;
  if (g.xhi > g.wout) g.xhi = g.wout;
  // Clamping keeps [xlo, xhi) empty rather than inverted, so the leading and trailing single-pixel
  // loops still cover every column.
  if (g.xlo > g.xhi) g.xlo = g.xhi;
  return g;
}

// Computes NV vectors of output channels starting at co0 for every output pixel. Weights and bias
// are offset by co0 because cout is innermost in both.
template <int NV, bool Tail>
void convChannels(const OpArgs& a, const ConvGeom& g, int32_t co0, Mask tail) {
  constexpr int P = convTile(NV);
  const float* w = a.weights + co0;
  const float* bias = a.bias + co0;
  const int32_t act = a.op->activation;
  const int64_t outStride = g.cout;

  // A 1 x 1, stride-1 convolution that keeps the spatial size is treated as one row of hout*wout
  // pixels, so tiles run across row ends.
  if (g.kh == 1 && g.kw == 1 && g.sh == 1 && g.sw == 1 && g.hin == g.hout && g.win == g.wout) {
    // Output pixel p reads input pixel p: one long row.
    const int64_t pixels = static_cast<int64_t>(g.hout) * g.wout;
    Taps t{a.in, 0, g.cin, 0, g.cin, 0, 1, 0, 1, 1};
    int64_t p = 0;
    for (; p + P <= pixels; p += P) {
      t.base = p * g.cin;
      convPixels<P, NV, Tail>(t, w, g.cout, bias, a.out + p * outStride + co0, outStride, tail, act);
    }
    for (; p < pixels; ++p) {
      t.base = p * g.cin;
      convPixels<1, NV, Tail>(t, w, g.cout, bias, a.out + p * outStride + co0, outStride, tail, act);
    }
    return;
  }

  for (int32_t y = 0; y < g.hout; ++y) {
    const int32_t iy0 = y * g.sh - g.padTop;
    Taps t{a.in, 0, static_cast<int64_t>(g.sw) * g.cin, static_cast<int64_t>(g.win) * g.cin, g.cin,
           iy0 < 0 ? -iy0 : 0, g.kh, 0, g.kw, g.kw};
    // Row taps are clipped to the input. With hin 5 and kh 3, iy0 -1 gives ky 1..2 (input rows 0
    // and 1), and iy0 4 gives ky 0 only. An empty range leaves just the bias.
    if (iy0 + t.ky1 > g.hin) t.ky1 = g.hin - iy0;
    if (t.ky1 < t.ky0) t.ky1 = t.ky0;
    float* orow = a.out + static_cast<int64_t>(y) * g.wout * outStride + co0;
    const int64_t rowBase = static_cast<int64_t>(iy0) * g.win * g.cin;
    // Computes one pixel with its column taps clipped the same way as the rows, for columns
    // outside [xlo, xhi).
    auto single = [&](int32_t x) {
      const int32_t ix0 = x * g.sw - g.padLeft;
      Taps s = t;
      s.base = rowBase + static_cast<int64_t>(ix0) * g.cin;
      s.kx0 = ix0 < 0 ? -ix0 : 0;
      s.kx1 = ix0 + g.kw > g.win ? g.win - ix0 : g.kw;
      if (s.kx1 < s.kx0) s.kx1 = s.kx0;
      convPixels<1, NV, Tail>(s, w, g.cout, bias, orow + x * outStride, outStride, tail, act);
    };
    int32_t x = 0;
    for (; x < g.xlo; ++x) single(x);
    // Tiles Q pixels at a time while the whole tile lies inside [xlo, xhi). There all kw columns
    // are valid, and t keeps kx0 0 and kx1 kw.
    auto tile = [&](auto pc) {
      constexpr int Q = decltype(pc)::value;
      for (; x + Q <= g.xhi; x += Q) {
        t.base = rowBase + static_cast<int64_t>(x * g.sw - g.padLeft) * g.cin;
        convPixels<Q, NV, Tail>(t, w, g.cout, bias, orow + x * outStride, outStride, tail, act);
      }
    };
    // Runs tiles of P, then tiles of 4, then single pixels. With P 10, xlo 1 and xhi 30: column 0
    // runs singly, 1..20 as two tiles of 10, 21..28 as two tiles of 4, and 29 onward singly.
    tile(std::integral_constant<int, P>{});
    tile(std::integral_constant<int, 4>{});
    for (; x < g.wout; ++x) single(x);
  }
}

// Picks the masked form only when the chunk's last vector is partial: with kLanes 8, n 20 gives NV
// 3 and a mask of 4 lanes.
template <int NV>
void convChannelsAny(const OpArgs& a, const ConvGeom& g, int32_t co0, int32_t n) {
  if (n == NV * kLanes)
    convChannels<NV, false>(a, g, co0, maskFor(kLanes));
  else
    convChannels<NV, true>(a, g, co0, maskFor(n - (NV - 1) * kLanes));
}

// Depthwise: P output pixels of one vector of channels.
template <int P, bool Tail>
inline void dwPixels(const Taps& t, const float* w, const float* bias, float* out,
                     int64_t outStride, Mask tail, int32_t act) {
  // Lanes are channels starting at c0. A pixel's channels are contiguous in both input and output,
  // so the mask also applies to the input loads.
  const vf b = Tail ? vload(bias, tail) : vload(bias);
  vf acc[P];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) acc[p] = b;
  for (int32_t ky = t.ky0; ky < t.ky1; ++ky) {
    for (int32_t kx = t.kx0; kx < t.kx1; ++kx) {
      // One weight vector per tap is shared by all P pixels, and each lane adds in ky, kx order as
      // the reference does.
      const float* wk = w + static_cast<int64_t>(ky * t.kw + kx) * t.cin;
      const vf wv = Tail ? vload(wk, tail) : vload(wk);
      const float* src = t.in + (t.base + ky * t.rowStride + static_cast<int64_t>(kx) * t.cin);
      #pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
        const float* s = src + p * t.pixStride;
        const vf x = Tail ? vload(s, tail) : vload(s);
        acc[p] = vadd(acc[p], vmul(x, wv));
      }
    }
  }
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
    const vf r = vactivate(acc[p], act);
    if (Tail)
      vstore(out + p * outStride, r, tail);
    else
      vstore(out + p * outStride, r);
  }
}

template <bool Tail>
void dwChannels(const OpArgs& a, const ConvGeom& g, int32_t c0, Mask tail) {
  const float* w = a.weights + c0;
  const float* bias = a.bias + c0;
  const int32_t act = a.op->activation;
  const int32_t c = g.cout;
  for (int32_t y = 0; y < g.hout; ++y) {
    const int32_t iy0 = y * g.sh - g.padTop;
    Taps t{a.in, 0, static_cast<int64_t>(g.sw) * c, static_cast<int64_t>(g.win) * c, c,
           iy0 < 0 ? -iy0 : 0, g.kh, 0, g.kw, g.kw};
    if (iy0 + t.ky1 > g.hin) t.ky1 = g.hin - iy0;
    if (t.ky1 < t.ky0) t.ky1 = t.ky0;
    float* orow = a.out + static_cast<int64_t>(y) * g.wout * c + c0;
    const int64_t rowBase = static_cast<int64_t>(iy0) * g.win * c + c0;
    auto single = [&](int32_t x) {
      const int32_t ix0 = x * g.sw - g.padLeft;
      Taps s = t;
      s.base = rowBase + static_cast<int64_t>(ix0) * c;
      s.kx0 = ix0 < 0 ? -ix0 : 0;
      s.kx1 = ix0 + g.kw > g.win ? g.win - ix0 : g.kw;
      if (s.kx1 < s.kx0) s.kx1 = s.kx0;
      dwPixels<1, Tail>(s, w, bias, orow + static_cast<int64_t>(x) * c, c, tail, act);
    };
    int32_t x = 0;
    for (; x < g.xlo; ++x) single(x);
    for (; x + kDwTile <= g.xhi; x += kDwTile) {
      t.base = rowBase + static_cast<int64_t>(x * g.sw - g.padLeft) * c;
      dwPixels<kDwTile, Tail>(t, w, bias, orow + static_cast<int64_t>(x) * c, c, tail, act);
    }
    for (; x < g.wout; ++x) single(x);
  }
}

}  // namespace

// Splits output channels into chunks of kMaxVecs vectors. With kLanes 8 and kMaxVecs 3, cout 50
// gives chunks of 24, 24 and 2, the last with nv 1.
void conv2d(const OpArgs& a) {
  const ConvGeom g = convGeom(a);
  constexpr int32_t kChunk = kMaxVecs * kLanes;
  for (int32_t co0 = 0; co0 < g.cout; co0 += kChunk) {
    const int32_t n = g.cout - co0 < kChunk ? g.cout - co0 : kChunk;
    const int nv = (n + kLanes - 1) / kLanes;
    switch (nv) {
      case 1: convChannelsAny<1>(a, g, co0, n); break;
      case 2: convChannelsAny<2>(a, g, co0, n); break;
      case 3: convChannelsAny<3>(a, g, co0, n); break;
#if defined(FX_ISA_AVX512)
      case 4: convChannelsAny<4>(a, g, co0, n); break;
#endif
      default: break;
    }
  }
}

void depthwise(const OpArgs& a) {
  const ConvGeom g = convGeom(a);
  for (int32_t c0 = 0; c0 < g.cout; c0 += kLanes) {
    const int32_t n = g.cout - c0;
    if (n >= kLanes)
      dwChannels<false>(a, g, c0, maskFor(kLanes));
    else
      dwChannels<true>(a, g, c0, maskFor(n));
  }
}

// Computes each tap's dot product for kLanes input pixels at once, then adds each lane's sum into
// that lane's own output pixel.
void transposeConv(const OpArgs& a) {
  const OpDesc& op = *a.op;
  const int32_t hin = a.inShape.h, win = a.inShape.w, cin = a.inShape.c;
  const int32_t hout = a.outShape.h, wout = a.outShape.w, cout = a.outShape.c;
  const int32_t kh = op.kernelH, kw = op.kernelW, sh = op.strideH, sw = op.strideW;
  constexpr int32_t kMaxCin = 64;
  // Overlapping windows make the order of additions into one output pixel
  // matter; the definition handles those (no carried model has them).
  if (sw < kw || sh < kh || cin > kMaxCin) {
    ref::transposeConv(a);
    return;
  }
  const int32_t padTop = implicitPad(hin, sh, kh, hout);
  const int32_t padLeft = implicitPad(win, sw, kw, wout);
  const int64_t pixels = static_cast<int64_t>(hout) * wout;
  for (int64_t p = 0; p < pixels; ++p)
    for (int32_t co = 0; co < cout; ++co) a.out[p * cout + co] = a.bias[co];

  // Lanes run across input pixels; each lane adds its products in channel
  // order, exactly as one scalar dot product.
  alignas(64) float cols[kMaxCin * kLanes];
  alignas(64) float sums[kLanes];
  for (int32_t iy = 0; iy < hin; ++iy) {
    for (int32_t ix0 = 0; ix0 < win; ix0 += kLanes) {
      // The last chunk of a row may be short: win 10 with kLanes 8 gives chunks of 8 and 2.
      const int32_t lanes = win - ix0 < kLanes ? win - ix0 : kLanes;
      const float* row = a.in + (static_cast<int64_t>(iy) * win + ix0) * cin;
      for (int32_t ci = 0; ci < cin; ++ci)
        for (int l = 0; l < kLanes; ++l) cols[ci * kLanes + l] = l < lanes ? row[static_cast<int64_t>(l) * cin + ci] : 0.0f;
      for (int32_t ky = 0; ky < kh; ++ky) {
        const int32_t oy = iy * sh - padTop + ky;
        if (oy < 0 || oy >= hout) continue;
        for (int32_t kx = 0; kx < kw; ++kx) {
          for (int32_t co = 0; co < cout; ++co) {
            const float* w = a.weights + (static_cast<int64_t>(co * kh + ky) * kw + kx) * cin;
            vf s = vzero();
            // Lane l forms exactly the reference's dot product for pixel ix0 + l: starting from 0
            // and adding channel by channel.
            for (int32_t ci = 0; ci < cin; ++ci) s = vadd(s, vmul(vload(cols + ci * kLanes), vset1(w[ci])));
            vstore(sums, s);
            for (int l = 0; l < lanes; ++l) {
              const int32_t ox = (ix0 + l) * sw - padLeft + kx;
              if (ox < 0 || ox >= wout) continue;
              float* o = a.out + (static_cast<int64_t>(oy) * wout + ox) * cout + co;
              *o = *o + sums[l];
            }
          }
        }
      }
    }
  }
  for (int64_t i = 0; i < pixels * cout; ++i) a.out[i] = canonicalNaN(a.out[i]);
}

}  // namespace fx::FX_ISA_NS

#endif
