// The activation ops on one vector, shared by their own sweeps (unary.cpp)
// and by the ops that write an activation's tensor in their own sweep.
#pragma once
#include <cstdint>

#include "nn/kernel.h"
#include "nn/kernel_math.h"
#include "nn/model.h"
#include "nn/vec/exp.h"
#include "nn/vec/simd.h"
#include "nn/vec/stream.h"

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

// What an op's sweep writes besides its own output (OpArgs::post and
// OpArgs::addOut), indexed like the output.
struct Followers {
  float* post;
  int32_t postCode;
  const float* addIn;
  float* addOut;
  int32_t addAct;
  bool any() const { return post || addOut; }
};
inline Followers followersOf(const OpArgs& a) { return Followers{a.post, a.postCode, a.addIn, a.addOut, a.addAct}; }

// Writes the followers of output value r stored at index `at`: the activation of
// r, then the Add of that value (or of r) and the Add's other input. Both
// sums round alike whichever operand is first, and NaN leaves canonical.
inline void storeFollowers(const Followers& f, int64_t at, vf r, Mask m, Lanes lanes) {
  if (f.post) {
    r = vcheapActivation(r, f.postCode);
    store(f.post + at, r, m, lanes);
  }
  if (f.addOut) store(f.addOut + at, vactivate(vadd(load(f.addIn + at, m, lanes), r), f.addAct), m, lanes);
}
inline void storeFollowers(const Followers& f, int64_t at, vf r, Mask m, bool partial) {
  storeFollowers(f, at, r, m, partial ? Lanes::Masked : Lanes::All);
}

}  // namespace
}  // namespace fx::nn::FX_ISA_NS
