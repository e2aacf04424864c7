// Where the taps of a kernel window fall: one geometry for the convolutions
// and the pooling ops.
#pragma once
#include <cstdint>

#include "nn/kernel.h"
#include "nn/op_params.h"

namespace fx::nn {

struct Window {
  int32_t hin, win, cin, hout, wout, cout;
  int32_t kh, kw, sh, sw;
  int32_t padTop, padLeft;  // rows/columns of implicit padding before the first
};

// Implicit padding before the first row (or column) when padMode is 0: half
// the total the windows overhang, rounded down.
static inline int32_t implicitPad(int32_t outSize, int32_t stride, int32_t kernel, int32_t inSize) {
  const int64_t total = static_cast<int64_t>(outSize - 1) * stride + kernel - inSize;
  return total > 0 ? static_cast<int32_t>(total / 2) : 0;
}

// Output row y, tap ky reads input row y*sh - padTop + ky (columns alike);
// taps outside the input are skipped.
static inline Window forwardWindow(const OpArgs& a) {
  const WindowParams p = windowParams(*a.op);
  Window g{a.inShape.h, a.inShape.w, a.inShape.c, a.outShape.h, a.outShape.w, a.outShape.c,
           p.kernelH,   p.kernelW,   p.strideH,   p.strideW,    0,           0};
  if (p.padMode == 0) {
    g.padTop = implicitPad(g.hout, g.sh, g.kh, g.hin);
    g.padLeft = implicitPad(g.wout, g.sw, g.kw, g.win);
  }
  return g;
}

// TransposeConv: input row iy, tap ky writes output row iy*sh - padTop + ky;
// the padding mirrors the forward rule with input and output exchanged.
static inline Window transposedWindow(const OpArgs& a) {
  const WindowParams p = windowParams(*a.op);
  Window g{a.inShape.h, a.inShape.w, a.inShape.c, a.outShape.h, a.outShape.w, a.outShape.c,
           p.kernelH,   p.kernelW,   p.strideH,   p.strideW,    0,           0};
  g.padTop = implicitPad(g.hin, g.sh, g.kh, g.hout);
  g.padLeft = implicitPad(g.win, g.sw, g.kw, g.wout);
  return g;
}

// TransposeConv: the leading input rows whose windows reach output rows
// [0, r).
static inline int32_t transposeInputRowsFor(const Window& g, int32_t r) {
  if (r <= 0) return 0;
  const int64_t last = static_cast<int64_t>(r - 1) + g.padTop;  // input row iy reaches output row iy*sh - padTop
  const int64_t end = last / g.sh + 1;
  return end >= g.hin ? g.hin : static_cast<int32_t>(end);
}

// TransposeConv's vector kernels cover windows that do not overlap and up
// to this many input channels.
constexpr int32_t kTransposeMaxCin = 64;
static inline bool transposeHasVectorKernel(const Window& g) {
  return g.sw >= g.kw && g.sh >= g.kh && g.cin <= kTransposeMaxCin;
}

// Output columns [lo, hi) whose every column tap lies inside the input.
struct ColumnSpan {
  int32_t lo, hi;
};
static inline ColumnSpan interiorColumns(const Window& g) {
  ColumnSpan s{(g.padLeft + g.sw - 1) / g.sw, 0};
  const int32_t lastStart = g.win - g.kw + g.padLeft;  // x*sw must not exceed this
  s.hi = lastStart < 0 ? 0 : lastStart / g.sw + 1;
  if (s.hi > g.wout) s.hi = g.wout;
  if (s.lo > s.hi) s.lo = s.hi;
  return s;
}

}  // namespace fx::nn
