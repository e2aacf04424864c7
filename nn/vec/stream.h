// Runs a body over contiguous values one vector at a time, the last partial
// vector masked. Included by one vector kernel file per build.
#pragma once
#include <cstdint>

#include "nn/vec/simd.h"

namespace fx::nn::FX_ISA_NS {
namespace {

template <typename F>
inline void eachVector(int64_t n, F f) {
  int64_t i = 0;
  for (; i + kLanes <= n; i += kLanes) f(i, maskFor(kLanes), false);
  if (i < n) f(i, maskFor(static_cast<int>(n - i)), true);
}
inline vf load(const float* p, Mask m, bool partial) { return partial ? vload(p, m) : vload(p); }

// Which lanes of a vector a load or store moves: all, those of the mask,
// or (where kHalfVectors) exactly the low 8, moved as half a vector, which
// costs much less than a masked move.
enum class Lanes { All, Masked, Low8 };
inline vf load(const float* p, Mask m, Lanes l) {
  if (l == Lanes::Low8) return hwiden(hload(p));
  return l == Lanes::Masked ? vload(p, m) : vload(p);
}
inline void store(float* p, vf v, Mask m, Lanes l) {
  if (l == Lanes::Low8)
    hstore(p, hlow(v));
  else if (l == Lanes::Masked)
    vstore(p, v, m);
  else
    vstore(p, v);
}
inline void store(float* p, vf v, Mask m, bool partial) {
  if (partial)
    vstore(p, v, m);
  else
    vstore(p, v);
}

}  // namespace
}  // namespace fx::nn::FX_ISA_NS
