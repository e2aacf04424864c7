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
};

using KernelFn = void (*)(const OpArgs&);

// Op codes 0..kOpCodeCount-1 have an entry in the op table (nn/ops.h); every
// other code does nothing.
constexpr int32_t kOpCodeCount = 17;

// One build's kernel for every op code; null where the op does nothing.
struct Kernels {
  const char* name;
  KernelFn byCode[kOpCodeCount];
};

// The kernels a vector build has; every other op runs its reference kernel.
struct KernelEntry {
  OpCode code;
  KernelFn fn;
};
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

}  // namespace fx::nn
