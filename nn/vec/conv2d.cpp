// Conv2D across output channels: up to kConvMaxVecs vectors of channels per
// pass, tiles of pixels whose column taps are all inside, single pixels at
// the edges. A 1x1 stride-1 convolution of equal sizes runs as one long row.
// Every pass over the channels covers one output row (or one block of
// pixels of the long row) before the next begins, so the input it reads is
// still in cache for the next group of channels.
#include <type_traits>

#include "nn/vec/conv2d_tile.h"
#include "nn/vec/kernels.h"
#include "nn/window.h"

namespace fx::nn::FX_ISA_NS {
namespace {

// Pixels of the long row per block: a multiple of every tile width.
#if defined(FX_ISA_AVX512)
constexpr int64_t kPointwiseBlock = 420;
#else
constexpr int64_t kPointwiseBlock = 240;
#endif

struct Sweep {
  const OpArgs& a;
  const Window& g;
  ColumnSpan inside;
  int32_t act;
  Followers follow;
};

// Output pixels [p0, p1) of the long row, channels co0.. of this pass.
template <int NV, bool Tail, bool Half>
void pointwiseChannels(const Sweep& s, int64_t p0, int64_t p1, int32_t co0, Mask tail) {
  constexpr int P = convTilePixels(NV);
  const Window& g = s.g;
  const float* w = s.a.weights + co0;
  const float* bias = s.a.bias + co0;
  Taps t{s.a.in, 0, g.cin, 0, g.cin, 0, 1, 0, 1, 1};
  int64_t p = p0;
  // Tiles of P, then of 4 and 2 for what is left (a block of pixels need
  // not be a multiple of P), single pixels last.
  auto tiles = [&](auto pc) {
    constexpr int Q = decltype(pc)::value;
    for (; p + Q <= p1; p += Q) {
      t.base = p * g.cin;
      float* o = s.a.out + p * g.cout + co0;
      convTile<Q, NV, Tail, Half>(t, w, g.cout, bias, o, g.cout, tail, s.act, s.follow, o - s.a.out);
    }
  };
  tiles(std::integral_constant<int, P>{});
  tiles(std::integral_constant<int, 4>{});
  tiles(std::integral_constant<int, 2>{});
  tiles(std::integral_constant<int, 1>{});
}

// Output row y, channels co0.. of this pass.
template <int NV, bool Tail, bool Half>
void rowChannels(const Sweep& s, int32_t y, int32_t co0, Mask tail) {
  constexpr int P = convTilePixels(NV);
  const Window& g = s.g;
  const float* w = s.a.weights + co0;
  const float* bias = s.a.bias + co0;
  const int64_t outStride = g.cout;
  const int32_t iy0 = y * g.sh - g.padTop;
  Taps t{s.a.in, 0, static_cast<int64_t>(g.sw) * g.cin, static_cast<int64_t>(g.win) * g.cin, g.cin, 0, 0, 0, g.kw,
         g.kw};
  clipRows(t, iy0, g.kh, g.hin);
  float* orow = s.a.out + static_cast<int64_t>(y) * g.wout * outStride + co0;
  const int64_t rowBase = static_cast<int64_t>(iy0) * g.win * g.cin;
  auto single = [&](int32_t x) {
    const Taps one = clipColumns(t, rowBase, x * g.sw - g.padLeft, g.win);
    float* o = orow + x * outStride;
    convTile<1, NV, Tail, Half>(one, w, g.cout, bias, o, outStride, tail, s.act, s.follow, o - s.a.out);
  };
  int32_t x = 0;
  for (; x < s.inside.lo; ++x) single(x);
  auto tiles = [&](auto pc) {
    constexpr int Q = decltype(pc)::value;
    for (; x + Q <= s.inside.hi; x += Q) {
      t.base = rowBase + static_cast<int64_t>(x * g.sw - g.padLeft) * g.cin;
      float* o = orow + x * outStride;
      convTile<Q, NV, Tail, Half>(t, w, g.cout, bias, o, outStride, tail, s.act, s.follow, o - s.a.out);
    }
  };
  tiles(std::integral_constant<int, P>{});
  tiles(std::integral_constant<int, 4>{});
  for (; x < g.wout; ++x) single(x);
}

// Runs f<NV, Tail, Half>(co0, tail) for every pass over the output
// channels; Half where the last vector is exactly 8 channels and the build
// has half-width vectors.
template <typename F>
void eachChannelPass(int32_t cout, F f) {
  constexpr int32_t kChunk = kConvMaxVecs * kLanes;
  for (int32_t co0 = 0; co0 < cout; co0 += kChunk) {
    const int32_t n = cout - co0 < kChunk ? cout - co0 : kChunk;
    const int nv = (n + kLanes - 1) / kLanes;
    const bool full = n == nv * kLanes;
    const int last = full ? kLanes : n - (nv - 1) * kLanes;
    const Mask tail = maskFor(last);
    auto run = [&](auto v) {
      constexpr int NV = decltype(v)::value;
      if (full)
        f.template operator()<NV, false, false>(co0, tail);
      else if (kHalfVectors && last == 8)
        f.template operator()<NV, true, kHalfVectors>(co0, tail);
      else
        f.template operator()<NV, true, false>(co0, tail);
    };
    switch (nv) {
      case 1: run(std::integral_constant<int, 1>{}); break;
      case 2: run(std::integral_constant<int, 2>{}); break;
      case 3: run(std::integral_constant<int, 3>{}); break;
#if defined(FX_ISA_AVX512)
      case 4: run(std::integral_constant<int, 4>{}); break;
#endif
      default: break;
    }
  }
}

}  // namespace

void conv2d(const OpArgs& a) {
  const Window g = forwardWindow(a);
  const Sweep s{a, g, interiorColumns(g), windowParams(*a.op).activation, followersOf(a)};
  if (g.kh == 1 && g.kw == 1 && g.sh == 1 && g.sw == 1 && g.hin == g.hout && g.win == g.wout) {
    // Output pixel p reads input pixel p: one long row, in blocks.
    const int64_t pixels = static_cast<int64_t>(g.hout) * g.wout;
    for (int64_t p0 = 0; p0 < pixels; p0 += kPointwiseBlock) {
      const int64_t p1 = pixels - p0 < kPointwiseBlock ? pixels : p0 + kPointwiseBlock;
      eachChannelPass(g.cout, [&]<int NV, bool Tail, bool Half>(int32_t co0, Mask tail) {
        pointwiseChannels<NV, Tail, Half>(s, p0, p1, co0, tail);
      });
    }
    return;
  }
  for (int32_t y = 0; y < g.hout; ++y)
    eachChannelPass(g.cout, [&]<int NV, bool Tail, bool Half>(int32_t co0, Mask tail) {
      rowChannels<NV, Tail, Half>(s, y, co0, tail);
    });
}

}  // namespace fx::nn::FX_ISA_NS
