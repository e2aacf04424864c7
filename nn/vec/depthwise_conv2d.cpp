// DepthwiseConv2D one vector of channels at a time: tiles of pixels whose
// column taps are all inside, single pixels at the edges. Each output row
// is finished across all channels before the next, so the input rows it
// reads stay in cache (with a stride of 2 the input is four times the
// output; a pass per channel group over the whole picture would read it
// from memory each time).
#include <type_traits>

#include "nn/vec/depthwise_tile.h"
#include "nn/vec/kernels.h"
#include "nn/window.h"

namespace fx::nn::FX_ISA_NS {
namespace {

template <bool Tail>
void depthwiseRow(const OpArgs& a, const Window& g, ColumnSpan inside, int32_t y, int32_t c0, Mask tail) {
  const float* w = a.weights + c0;
  const float* bias = a.bias + c0;
  const int32_t act = windowParams(*a.op).activation;
  const int32_t c = g.cout;
  const int32_t iy0 = y * g.sh - g.padTop;
  Taps t{a.in, 0, static_cast<int64_t>(g.sw) * c, static_cast<int64_t>(g.win) * c, c, 0, 0, 0, g.kw, g.kw};
  clipRows(t, iy0, g.kh, g.hin);
  float* orow = a.out + static_cast<int64_t>(y) * g.wout * c + c0;
  const Followers follow = followersOf(a);
  const int64_t fRow = orow - a.out;
  const int64_t rowBase = static_cast<int64_t>(iy0) * g.win * c + c0;
  auto single = [&](int32_t x) {
    const Taps s = clipColumns(t, rowBase, x * g.sw - g.padLeft, g.win);
    const int64_t at = static_cast<int64_t>(x) * c;
    depthwiseTile<1, Tail>(s, w, bias, orow + at, c, tail, act, follow, fRow + at);
  };
  int32_t x = 0;
  for (; x < inside.lo; ++x) single(x);
  // Inside: tiles of 8, then 4 and 2 for the rest, the column taps unrolled
  // for the usual kernel widths.
  auto tiles = [&](auto kw) {
    constexpr int KW = decltype(kw)::value;
    auto run = [&](auto pc) {
      constexpr int Q = decltype(pc)::value;
      for (; x + Q <= inside.hi; x += Q) {
        t.base = rowBase + static_cast<int64_t>(x * g.sw - g.padLeft) * c;
        const int64_t at = static_cast<int64_t>(x) * c;
        depthwiseTile<Q, Tail, KW>(t, w, bias, orow + at, c, tail, act, follow, fRow + at);
      }
    };
    run(std::integral_constant<int, kDepthwiseTilePixels>{});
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
  const RowSpan rows = rowsOf(a);
  for (int32_t y = rows.begin; y < rows.end; ++y) {
    for (int32_t c0 = 0; c0 < g.cout; c0 += kLanes) {
      const int32_t n = g.cout - c0;
      if (n >= kLanes)
        depthwiseRow<false>(a, g, inside, y, c0, maskFor(kLanes));
      else
        depthwiseRow<true>(a, g, inside, y, c0, maskFor(n));
    }
  }
}

}  // namespace fx::nn::FX_ISA_NS
