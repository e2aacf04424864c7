// Kernel interface shared by the executor and the per-instruction-set kernel
// builds. Every instruction-set build gives bit-identical results to the
// plain scalar definitions; this header pulls in no library templates so that
// builds compiled with different target flags cannot share inline code.
#pragma once
#include <cstdint>

#include "nn/model.h"

namespace fx {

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

struct Kernels {
  const char* name;
  void (*conv2d)(const OpArgs&);
  void (*depthwise)(const OpArgs&);
  void (*transposeConv)(const OpArgs&);
  void (*unary)(const OpArgs&);   // HardSwish, Relu, Relu6, Sigmoid
  void (*binary)(const OpArgs&);  // Add, Mul
  void (*mean)(const OpArgs&);
  void (*pool)(const OpArgs&);    // AvgPool, MaxPool
  void (*resize)(const OpArgs&);
};

enum class Isa { Scalar, Sse2, Avx2, Avx512 };

// The plain definitions, one value at a time.
const Kernels& scalarKernels();
// Vector builds; each may only be called on a CPU that has the instructions.
const Kernels& sse2Kernels();
const Kernels& avx2Kernels();
const Kernels& avx512Kernels();

bool isaSupported(Isa isa);
const Kernels& kernelsFor(Isa isa);  // isa must be supported
Isa bestIsa();

// The plain definitions, one value at a time (built without vector flags).
namespace ref {
void conv2d(const OpArgs& a);
void depthwise(const OpArgs& a);
void transposeConv(const OpArgs& a);
void unary(const OpArgs& a);
void binary(const OpArgs& a);
void mean(const OpArgs& a);
void pool(const OpArgs& a);
void resize(const OpArgs& a);
}  // namespace ref

// Layout kernels move whole pixels with block copies; one build serves all.
void padKernel(const OpArgs& a);
void copyKernel(const OpArgs& a);
void concatKernel(const OpArgs& a);

static inline int64_t elementCount(const TensorDesc& t) {
  return static_cast<int64_t>(t.n) * t.h * t.w * t.c;
}

// Implicit padding before the first row (or column) when padMode is 0.
static inline int32_t implicitPad(int32_t outSize, int32_t stride, int32_t kernel, int32_t inSize) {
  const int64_t total = static_cast<int64_t>(outSize - 1) * stride + kernel - inSize;
  return total > 0 ? static_cast<int32_t>(total / 2) : 0;
}

// Which NaN an add or multiply of two NaNs returns (its sign and payload)
// depends on the operand order the compiler picks, which differs between the
// scalar and vector builds; the NaN-ness itself does not. Kernels therefore
// write every NaN result as this one quiet NaN (0x7FC00000).
static inline float canonicalNaN(float v) { return v != v ? __builtin_nanf("") : v; }

static inline float activate(float v, int32_t activation) {
  if (activation == 1) return v > 0.0f ? v : 0.0f;  // NaN becomes 0
  if (activation == 2) v = v < 0.0f ? 0.0f : (v > 6.0f ? 6.0f : v);  // NaN stays
  return canonicalNaN(v);
}

}  // namespace fx
