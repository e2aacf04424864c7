// The fused activations and the one NaN every kernel writes.
#pragma once
#include <cstdint>

namespace fx::nn {

// Which NaN an add or multiply of two NaNs returns (its sign and payload)
// depends on the operand order the compiler picks, which differs between the
// scalar and vector builds; the NaN-ness itself does not. Kernels therefore
// write every NaN result as this one quiet NaN (0x7FC00000).
static inline float canonicalNaN(float v) { return v != v ? __builtin_nanf("") : v; }

// 1 relu (NaN becomes 0), 2 relu6 (NaN stays), anything else: unchanged.
static inline float activate(float v, int32_t activation) {
  if (activation == 1) return v > 0.0f ? v : 0.0f;
  if (activation == 2) v = v < 0.0f ? 0.0f : (v > 6.0f ? 6.0f : v);
  return canonicalNaN(v);
}

}  // namespace fx::nn
