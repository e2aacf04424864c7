// What a kernel is given, and the per-build tables of kernels indexed by op
// code. Every instruction-set build gives bit-identical results to the
// reference definitions; this header pulls in no library templates so that
// builds compiled with different target flags cannot share inline code.
#pragma once
#include <cstdint>

#include "nn/model.h"

namespace fx::nn {

// Everything one op needs at run time; filled by the executor from its own
// tables, so kernels never look at anything else.
struct OpArgs {
  const OpDesc* op;
  const float* in;
  const float* in2;
  float* out;
  TensorDesc inShape;
  TensorDesc in2Shape;
  TensorDesc outShape;
  const float* weights;
  const float* bias;
  // An activation op (HardSwish, Relu, Relu6, Sigmoid; 0: none) whose only
  // input is this op's output: the kernel writes its value to `post` as it
  // stores each output value, so that no pass re-reads the output. Only set
  // where the build's table says the kernel takes it (Kernels::posts).
  float* post;
  int32_t postCode;
  // An Add op whose inputs are the value above (the activation's when there
  // is `post`, else this op's own) and addIn at the same index, all of one
  // size: the kernel writes its sum, with the Add's activation addAct, to
  // addOut in the same sweep. Only set where Kernels::posts has Add.
  const float* addIn = nullptr;
  float* addOut = nullptr;
  int32_t addAct = 0;
};

using KernelFn = void (*)(const OpArgs&);

// Op codes 0..kOpCodeCount-1 have an entry in the op table (nn/ops.h); every
// other code does nothing.
constexpr int32_t kOpCodeCount = 18;

// One build's kernel for every op code; null where the op does nothing.
struct Kernels {
  const char* name;
  KernelFn byCode[kOpCodeCount];
  // Per op code, the activation op codes (bit 1 << code) its kernel can
  // write in its own sweep (OpArgs::post), and the Add bit when it can
  // write an Add after them (OpArgs::addOut).
  uint32_t posts[kOpCodeCount];
};

// The kernels a vector build has; every other op runs its reference kernel.
struct KernelEntry {
  OpCode code;
  KernelFn fn;
  uint32_t posts;  // as Kernels::posts
};

constexpr uint32_t opBit(OpCode code) { return 1u << static_cast<int32_t>(code); }
struct KernelList {
  const KernelEntry* entries;
  int count;
};

enum class Isa { Scalar, Sse2, Avx2, Avx512 };

// The reference definitions, one value at a time.
const Kernels& scalarKernels();
bool isaSupported(Isa isa);
const Kernels& kernelsFor(Isa isa);  // isa must be supported
Isa bestIsa();

// e[i] = float(exp(-(double)x[i])) for n values on a build, as its Sigmoid
// computes it; returns how many values took the C library's exp (all of them
// on the scalar build). Runs under round-to-nearest whatever the caller's
// floating-point settings.
int64_t negExp(Isa isa, const float* x, float* e, int64_t n);

}  // namespace fx::nn
