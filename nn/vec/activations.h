// The activation ops on one vector, shared by their own sweeps (unary.cpp)
// and by the ops that write an activation's tensor in their own sweep.
#pragma once
#include <cstdint>

#include "nn/kernel_math.h"
#include "nn/model.h"
#include "nn/vec/exp.h"
#include "nn/vec/simd.h"

namespace fx::nn::FX_ISA_NS {
namespace {

// t = clamp(x + 3, 0, 6); (x * t) * K with K the rounded 1/6.
inline vf vhardSwish(vf x) {
  const vf t = vmin(vset1(6.0f), vmax(vzero(), vadd(x, vset1(3.0f))));
  return vcanonicalNaN(vmul(vmul(x, t), vset1(hardSwishScale())));
}

// The activation op `code` among HardSwish, Relu and Relu6 (what the
// convolutions and Add write in their sweep) of v.
inline vf vcheapActivation(vf v, int32_t code) {
  switch (static_cast<OpCode>(code)) {
    case OpCode::Relu: return vactivate(v, 1);
    case OpCode::Relu6: return vactivate(v, 2);
    case OpCode::HardSwish: return vhardSwish(v);
    default: return v;
  }
}

// The activation op `code` (HardSwish, Relu, Relu6 or Sigmoid) of v.
inline vf vactivationOp(vf v, int32_t code, int64_t& slow) {
  switch (static_cast<OpCode>(code)) {
    case OpCode::Relu: return vactivate(v, 1);
    case OpCode::Relu6: return vactivate(v, 2);
    case OpCode::HardSwish: return vhardSwish(v);
    case OpCode::Sigmoid: return vsigmoid(v, slow);
    default: return v;
  }
}

}  // namespace
}  // namespace fx::nn::FX_ISA_NS
