// Chooses the widest kernel build the CPU can run.
#include "nn/kernels.h"

namespace fx {

const Kernels& scalarKernels() {
  static const Kernels k{"scalar",  ref::conv2d, ref::depthwise, ref::transposeConv, ref::unary,
                         ref::binary, ref::mean,   ref::pool,      ref::resize};
  return k;
}

bool isaSupported(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
    case Isa::Sse2: return true;  // x86-64 baseline
    case Isa::Avx2: return __builtin_cpu_supports("avx2");
    case Isa::Avx512: return __builtin_cpu_supports("avx512f");
  }
  return false;
}

const Kernels& kernelsFor(Isa isa) {
  switch (isa) {
    case Isa::Sse2: return sse2Kernels();
    case Isa::Avx2: return avx2Kernels();
    case Isa::Avx512: return avx512Kernels();
    case Isa::Scalar: break;
  }
  return scalarKernels();
}

Isa bestIsa() {
  if (isaSupported(Isa::Avx512)) return Isa::Avx512;
  if (isaSupported(Isa::Avx2)) return Isa::Avx2;
  return Isa::Sse2;
}

}  // namespace fx
