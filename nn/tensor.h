// Tensor extents: element counts and the bounds every model table keeps.
#pragma once
#include <cstdint>

#include "nn/model.h"

namespace fx::nn {

// Bounds far above any network this engine runs in real time and far enough
// below the int32/int64 limits that no index product of the kernels can
// overflow. The converter refuses a file beyond them and checkModel a table.
constexpr int32_t kMaxDim = 1 << 16;     // a tensor extent, filter extent or padding amount
constexpr int32_t kMaxWindow = 1 << 10;  // a kernel extent or stride
constexpr int64_t kMaxElements = int64_t{1} << 28;

// static: the kernel builds for different instruction sets include this, and
// must not share one inline copy compiled with another build's flags.
static inline int64_t elementCount(const TensorDesc& t) {
  return static_cast<int64_t>(t.n) * t.h * t.w * t.c;
}

}  // namespace fx::nn
