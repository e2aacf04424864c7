// Conv2D across output channels: up to kConvMaxVecs vectors of channels per
// pass, tiles of pixels whose column taps are all inside, single pixels at
// the edges. A 1x1 stride-1 convolution of equal sizes runs as one long row.
#include <type_traits>

#include "nn/vec/conv2d_tile.h"
#include "nn/vec/kernels.h"
#include "nn/window.h"

namespace fx::nn::FX_ISA_NS {
namespace {

template <int NV, bool Tail>
void convChannels(const OpArgs& a, const Window& g, ColumnSpan inside, int32_t co0, Mask tail) {
  constexpr int P = convTilePixels(NV);
  const float* w = a.weights + co0;
  const float* bias = a.bias + co0;
  const int32_t act = windowParams(*a.op).activation;
  const int64_t outStride = g.cout;

  if (g.kh == 1 && g.kw == 1 && g.sh == 1 && g.sw == 1 && g.hin == g.hout && g.win == g.wout) {
    // Output pixel p reads input pixel p: one long row.
    const int64_t pixels = static_cast<int64_t>(g.hout) * g.wout;
    Taps t{a.in, 0, g.cin, 0, g.cin, 0, 1, 0, 1, 1};
    int64_t p = 0;
    for (; p + P <= pixels; p += P) {
      t.base = p * g.cin;
      convTile<P, NV, Tail>(t, w, g.cout, bias, a.out + p * outStride + co0, outStride, tail, act);
    }
    for (; p < pixels; ++p) {
      t.base = p * g.cin;
      convTile<1, NV, Tail>(t, w, g.cout, bias, a.out + p * outStride + co0, outStride, tail, act);
    }
    return;
  }

  for (int32_t y = 0; y < g.hout; ++y) {
    const int32_t iy0 = y * g.sh - g.padTop;
    Taps t{a.in, 0, static_cast<int64_t>(g.sw) * g.cin, static_cast<int64_t>(g.win) * g.cin, g.cin, 0, 0, 0, g.kw,
           g.kw};
    clipRows(t, iy0, g.kh, g.hin);
    float* orow = a.out + static_cast<int64_t>(y) * g.wout * outStride + co0;
    const int64_t rowBase = static_cast<int64_t>(iy0) * g.win * g.cin;
    auto single = [&](int32_t x) {
      const Taps s = clipColumns(t, rowBase, x * g.sw - g.padLeft, g.win);
      convTile<1, NV, Tail>(s, w, g.cout, bias, orow + x * outStride, outStride, tail, act);
    };
    int32_t x = 0;
    for (; x < inside.lo; ++x) single(x);
    auto tiles = [&](auto pc) {
      constexpr int Q = decltype(pc)::value;
      for (; x + Q <= inside.hi; x += Q) {
        t.base = rowBase + static_cast<int64_t>(x * g.sw - g.padLeft) * g.cin;
        convTile<Q, NV, Tail>(t, w, g.cout, bias, orow + x * outStride, outStride, tail, act);
      }
    };
    tiles(std::integral_constant<int, P>{});
    tiles(std::integral_constant<int, 4>{});
    for (; x < g.wout; ++x) single(x);
  }
}

template <int NV>
void convChannelsAny(const OpArgs& a, const Window& g, ColumnSpan inside, int32_t co0, int32_t n) {
  if (n == NV * kLanes)
    convChannels<NV, false>(a, g, inside, co0, maskFor(kLanes));
  else
    convChannels<NV, true>(a, g, inside, co0, maskFor(n - (NV - 1) * kLanes));
}

}  // namespace

void conv2d(const OpArgs& a) {
  const Window g = forwardWindow(a);
  const ColumnSpan inside = interiorColumns(g);
  constexpr int32_t kChunk = kConvMaxVecs * kLanes;
  for (int32_t co0 = 0; co0 < g.cout; co0 += kChunk) {
    const int32_t n = g.cout - co0 < kChunk ? g.cout - co0 : kChunk;
    const int nv = (n + kLanes - 1) / kLanes;
    switch (nv) {
      case 1: convChannelsAny<1>(a, g, inside, co0, n); break;
      case 2: convChannelsAny<2>(a, g, inside, co0, n); break;
      case 3: convChannelsAny<3>(a, g, inside, co0, n); break;
#if defined(FX_ISA_AVX512)
      case 4: convChannelsAny<4>(a, g, inside, co0, n); break;
#endif
      default: break;
    }
  }
}

}  // namespace fx::nn::FX_ISA_NS
