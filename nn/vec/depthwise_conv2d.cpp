// DepthwiseConv2D: tiles of pixels whose column taps are all inside, single
// pixels at the edges; each tile covers all channels, one vector of channels
// after another, before the next tile, so that the input pixels it reads
// (every channel of them, contiguous) are still in the first-level cache for
// the next vector. Each output row is finished before the next.
#include <type_traits>

#include "nn/vec/depthwise_tile.h"
#include "nn/vec/kernels.h"
#include "nn/window.h"

namespace fx::nn::FX_ISA_NS {
namespace {

struct Row {
  const OpArgs& a;
  const Window& g;
  int32_t act;
  Followers follow;
  Mask tail;     // lanes of the last, partial vector of channels
  int32_t full;  // channels in whole vectors
};

// Q output pixels from column x of the row whose taps t describes (base at
// channel 0), every vector of channels.
template <int Q, int KW>
inline void allChannels(const Row& r, Taps t, float* orow, int64_t fRow, int32_t x) {
  const int64_t at = static_cast<int64_t>(x) * r.g.cout;
  const int64_t base = t.base;
  int32_t c0 = 0;
  for (; c0 < r.full; c0 += kLanes) {
    t.base = base + c0;
    depthwiseTile<Q, false, KW>(t, r.a.weights + c0, r.a.bias + c0, orow + at + c0, r.g.cout, r.tail, r.act, r.follow,
                                fRow + at + c0);
  }
  if (c0 < r.g.cout) {
    t.base = base + c0;
    if (kHalfVectors && r.g.cout - c0 == 8)
      depthwiseTile<Q, true, KW, kHalfVectors>(t, r.a.weights + c0, r.a.bias + c0, orow + at + c0, r.g.cout, r.tail,
                                               r.act, r.follow, fRow + at + c0);
    else
      depthwiseTile<Q, true, KW>(t, r.a.weights + c0, r.a.bias + c0, orow + at + c0, r.g.cout, r.tail, r.act,
                                 r.follow, fRow + at + c0);
  }
}

void depthwiseRow(const Row& r, ColumnSpan inside, int32_t y) {
  const Window& g = r.g;
  const int32_t c = g.cout;
  const int32_t iy0 = y * g.sh - g.padTop;
  Taps t{r.a.in, 0, static_cast<int64_t>(g.sw) * c, static_cast<int64_t>(g.win) * c, c, 0, 0, 0, g.kw, g.kw};
  clipRows(t, iy0, g.kh, g.hin);
  float* orow = r.a.out + static_cast<int64_t>(y) * g.wout * c;
  const int64_t fRow = orow - r.a.out;
  const int64_t rowBase = static_cast<int64_t>(iy0) * g.win * c;
  auto single = [&](int32_t x) {
    allChannels<1, 0>(r, clipColumns(t, rowBase, x * g.sw - g.padLeft, g.win), orow, fRow, x);
  };
  int32_t x = 0;
  for (; x < inside.lo; ++x) single(x);
  // Inside: wide tiles, then 8, 4 and 2 for the rest, the column taps unrolled
  // for the usual kernel widths.
  auto tiles = [&](auto kw) {
    constexpr int KW = decltype(kw)::value;
    auto run = [&](auto pc) {
      constexpr int Q = decltype(pc)::value;
      for (; x + Q <= inside.hi; x += Q) {
        t.base = rowBase + static_cast<int64_t>(x * g.sw - g.padLeft) * c;
        allChannels<Q, KW>(r, t, orow, fRow, x);
      }
    };
    run(std::integral_constant<int, depthwiseTilePixels(KW)>{});
    if constexpr (depthwiseTilePixels(KW) > 8) run(std::integral_constant<int, 8>{});
    run(std::integral_constant<int, 4>{});
    run(std::integral_constant<int, 2>{});
  };
  if (g.kw == 3)
    tiles(std::integral_constant<int, 3>{});
  else if (g.kw == 5)
    tiles(std::integral_constant<int, 5>{});
  else
    tiles(std::integral_constant<int, 0>{});
  for (; x < g.wout; ++x) single(x);
}

}  // namespace

void depthwiseConv2d(const OpArgs& a) {
  const Window g = forwardWindow(a);
  const ColumnSpan inside = interiorColumns(g);
  const int32_t full = g.cout / kLanes * kLanes;
  const Row r{a, g, windowParams(*a.op).activation, followersOf(a), maskFor(g.cout > full ? g.cout - full : kLanes),
              full};
  for (int32_t y = 0; y < g.hout; ++y) depthwiseRow(r, inside, y);
}

}  // namespace fx::nn::FX_ISA_NS
