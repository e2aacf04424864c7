// TransposeConv with lanes across input pixels: each lane adds its products
// in channel order, exactly as one reference dot product. Windows that
// overlap (stride below the kernel) make the order of additions into one
// output pixel matter; the reference handles those (no carried model has
// them), and inputs wider than kMaxCin channels. Where the windows tile the
// output exactly (stride equal to the kernel, output the input times the
// stride) every output value is bias + one dot product, written directly.
// The closing sweep also writes an activation after it (the segmentation
// networks' final Sigmoid). One output channel from 2x2 windows (that head)
// interleaves the two columns of each window row in registers and writes
// whole vectors, the activation with them.
#include "nn/activation.h"
#include "nn/tensor.h"
#include "nn/vec/activations.h"
#include "nn/vec/stream.h"
#include "nn/ref/kernels.h"
#include "nn/vec/kernels.h"
#include "nn/window.h"

namespace fx::nn::FX_ISA_NS {
namespace {

// cols[ci * kLanes + l] = channel ci of pixel l of row (zero beyond lanes).
inline void gatherColumns(const float* row, int32_t cin, int32_t lanes, float* cols) {
  if (lanes < kLanes) {
    for (int32_t ci = 0; ci < cin; ++ci)
      for (int l = 0; l < kLanes; ++l) cols[ci * kLanes + l] = l < lanes ? row[static_cast<int64_t>(l) * cin + ci] : 0.0f;
    return;
  }
  int32_t ci = 0;
  for (; ci + kLanes <= cin; ci += kLanes) vtransposeBlock(row + ci, cin, cols + ci * kLanes);
  for (; ci < cin; ++ci) vstore(cols + ci * kLanes, vloadStrided(row + ci, cin));
}

// The input rows [begin, end) whose windows reach the output.
struct InputRows {
  int32_t begin, end;
};
inline InputRows inputRowsOf(const Window& g) {
  InputRows r{0, 0};
  if (g.hout <= 0) return r;
  // Input row iy writes output rows iy*sh - padTop + [0, kh).
  const int32_t lo = g.padTop - (g.kh - 1);
  r.begin = lo <= 0 ? 0 : (lo + g.sh - 1) / g.sh;
  r.end = transposeInputRowsFor(g, g.hout);
  return r;
}

inline void storeFirst(float* p, vf v, int32_t n) {
  if (n >= kLanes)
    vstore(p, v);
  else if (n > 0)
    vstore(p, v, maskFor(n));
}

// Windows of two columns tiling the output, one output channel: lanes are
// kLanes neighbouring input pixels; output row oy gets, per input pixel,
// its kx = 0 and kx = 1 values side by side.
void oneChannelPairs(const OpArgs& a, const Window& g, InputRows in, float* cols) {
  const vf bias = vset1(a.bias[0]);
  int64_t slow = 0;
  for (int32_t iy = in.begin; iy < in.end; ++iy) {
    for (int32_t ix0 = 0; ix0 < g.win; ix0 += kLanes) {
      const int32_t lanes = g.win - ix0 < kLanes ? g.win - ix0 : kLanes;
      const float* row = a.in + (static_cast<int64_t>(iy) * g.win + ix0) * g.cin;
      gatherColumns(row, g.cin, lanes, cols);
      for (int32_t ky = 0; ky < g.kh; ++ky) {
        const int32_t oy = iy * g.sh - g.padTop + ky;
        if (oy < 0 || oy >= g.hout) continue;
        const float* w0 = a.weights + static_cast<int64_t>(ky) * 2 * g.cin;
        const float* w1 = w0 + g.cin;
        vf s0 = vzero(), s1 = vzero();
        for (int32_t ci = 0; ci < g.cin; ++ci) {
          const vf x = vload(cols + ci * kLanes);
          s0 = vadd(s0, vmul(x, vset1(w0[ci])));
          s1 = vadd(s1, vmul(x, vset1(w1[ci])));
        }
        vf lo, hi;
        vinterleave(vcanonicalNaN(vadd(bias, s0)), vcanonicalNaN(vadd(bias, s1)), lo, hi);
        const int64_t at = static_cast<int64_t>(oy) * g.wout + static_cast<int64_t>(ix0) * 2;
        storeFirst(a.out + at, lo, 2 * lanes);
        storeFirst(a.out + at + kLanes, hi, 2 * lanes - kLanes);
        if (a.post) {
          storeFirst(a.post + at, vactivationOp(lo, a.postCode, slow), 2 * lanes);
          if (2 * lanes > kLanes) storeFirst(a.post + at + kLanes, vactivationOp(hi, a.postCode, slow), 2 * lanes - kLanes);
        }
      }
    }
  }
}

}  // namespace

void transposeConv(const OpArgs& a) {
  const Window g = transposedWindow(a);
  constexpr int32_t kMaxCin = kTransposeMaxCin;
  if (!transposeHasVectorKernel(g)) {
    ref::transposeConv(a);
    if (a.post) {
      int64_t slow = 0;
      eachVector(elementCount(a.outShape), [&](int64_t i, Mask m, bool partial) {
        store(a.post + i, vactivationOp(load(a.out + i, m, partial), a.postCode, slow), m, partial);
      });
    }
    return;
  }
  const InputRows in = inputRowsOf(g);
  const int64_t pixels = static_cast<int64_t>(g.hout) * g.wout;
  const bool tiles = g.sw == g.kw && g.sh == g.kh && static_cast<int64_t>(g.hin) * g.sh == g.hout &&
                     static_cast<int64_t>(g.win) * g.sw == g.wout;
  alignas(64) float cols[kMaxCin * kLanes];
  if (tiles && g.cout == 1 && g.kw == 2) {
    oneChannelPairs(a, g, in, cols);
    return;
  }
  if (!tiles)
    for (int64_t p = 0; p < pixels; ++p)
      for (int32_t co = 0; co < g.cout; ++co) a.out[p * g.cout + co] = a.bias[co];

  alignas(64) float sums[kLanes];
  for (int32_t iy = in.begin; iy < in.end; ++iy) {
    for (int32_t ix0 = 0; ix0 < g.win; ix0 += kLanes) {
      const int32_t lanes = g.win - ix0 < kLanes ? g.win - ix0 : kLanes;
      const float* row = a.in + (static_cast<int64_t>(iy) * g.win + ix0) * g.cin;
      gatherColumns(row, g.cin, lanes, cols);
      for (int32_t ky = 0; ky < g.kh; ++ky) {
        const int32_t oy = iy * g.sh - g.padTop + ky;
        if (oy < 0 || oy >= g.hout) continue;
        for (int32_t kx = 0; kx < g.kw; ++kx) {
          for (int32_t co = 0; co < g.cout; ++co) {
            const float* w = a.weights + (static_cast<int64_t>(co * g.kh + ky) * g.kw + kx) * g.cin;
            vf s = vzero();
            for (int32_t ci = 0; ci < g.cin; ++ci) s = vadd(s, vmul(vload(cols + ci * kLanes), vset1(w[ci])));
            if (tiles) {
              // Output (oy, (ix0 + l) * sw + kx) gets this one sum.
              vstore(sums, vadd(vset1(a.bias[co]), s));
              float* o = a.out + (static_cast<int64_t>(oy) * g.wout + static_cast<int64_t>(ix0) * g.sw + kx) * g.cout + co;
              const int64_t step = static_cast<int64_t>(g.sw) * g.cout;
              for (int l = 0; l < lanes; ++l) o[l * step] = sums[l];
              continue;
            }
            vstore(sums, s);
            for (int l = 0; l < lanes; ++l) {
              const int32_t ox = (ix0 + l) * g.sw - g.padLeft + kx;
              if (ox < 0 || ox >= g.wout) continue;
              float* o = a.out + (static_cast<int64_t>(oy) * g.wout + ox) * g.cout + co;
              *o = *o + sums[l];
            }
          }
        }
      }
    }
  }
  int64_t slow = 0;
  float* out = a.out;
  float* post = a.post;
  eachVector(pixels * g.cout, [&](int64_t i, Mask m, bool partial) {
    const vf r = vcanonicalNaN(load(out + i, m, partial));
    store(out + i, r, m, partial);
    if (post) store(post + i, vactivationOp(r, a.postCode, slow), m, partial);
  });
}

}  // namespace fx::nn::FX_ISA_NS
