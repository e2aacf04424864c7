// Where the taps of one tile of output pixels lie in the input, for the
// convolution tiles. base is the index of tap (0, 0) of the tile's first
// pixel; it may lie outside the input when the tap range excludes the
// outside taps.
#pragma once
#include <cstdint>

#include "nn/vec/simd.h"

namespace fx::nn::FX_ISA_NS {
namespace {

struct Taps {
  const float* in;
  int64_t base;
  int64_t pixStride;  // between neighbouring output pixels
  int64_t rowStride;  // between input rows
  int32_t cin;
  int32_t ky0, ky1, kx0, kx1, kw;
};

// The row taps [ky0, ky1) of a window starting at input row iy0 that lie
// inside the input.
inline void clipRows(Taps& t, int32_t iy0, int32_t kh, int32_t hin) {
  t.ky0 = iy0 < 0 ? -iy0 : 0;
  t.ky1 = iy0 + kh > hin ? hin - iy0 : kh;
  if (t.ky1 < t.ky0) t.ky1 = t.ky0;
}

// One pixel whose window starts at input column ix0, its column taps
// clipped to the input.
inline Taps clipColumns(const Taps& t, int64_t rowBase, int32_t ix0, int32_t win) {
  Taps s = t;
  s.base = rowBase + static_cast<int64_t>(ix0) * t.cin;
  s.kx0 = ix0 < 0 ? -ix0 : 0;
  s.kx1 = ix0 + t.kw > win ? win - ix0 : t.kw;
  if (s.kx1 < s.kx0) s.kx1 = s.kx0;
  return s;
}

}  // namespace
}  // namespace fx::nn::FX_ISA_NS
