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
inline void store(float* p, vf v, Mask m, bool partial) {
  if (partial)
    vstore(p, v, m);
  else
    vstore(p, v);
}

}  // namespace
}  // namespace fx::nn::FX_ISA_NS
