// Kernel tables per build: every op's reference kernel, replaced by a vector
// build's own where it has one; and the choice of the widest build the CPU
// can run. A vector build left out of this compile (FX_NN_HAVE_* unset, see
// nn/CMakeLists.txt) counts as one the CPU cannot run.
#include <cmath>

#include "nn/exact_float.h"
#include "nn/kernel.h"
#include "nn/ops.h"

namespace fx::nn {
// Each defined by nn/vec/kernel_list.cpp in its own instruction-set build.
#if defined(FX_NN_HAVE_SSE2)
namespace sse2 {
KernelList kernelList();
int64_t negExp(const float* x, float* e, int64_t n);
}  // namespace sse2
#endif
#if defined(FX_NN_HAVE_AVX2)
namespace avx2 {
KernelList kernelList();
int64_t negExp(const float* x, float* e, int64_t n);
}  // namespace avx2
#endif
#if defined(FX_NN_HAVE_AVX512)
namespace avx512 {
KernelList kernelList();
int64_t negExp(const float* x, float* e, int64_t n);
}  // namespace avx512
#endif

namespace {
Kernels build(const char* name, KernelList vector) {
  Kernels k{name, {}, {}};
  for (int32_t code = 0; code < kOpCodeCount; ++code) k.byCode[code] = opInfo(code)->reference;
  for (int i = 0; i < vector.count; ++i) {
    const int32_t code = static_cast<int32_t>(vector.entries[i].code);
    k.byCode[code] = vector.entries[i].fn;
    k.posts[code] = vector.entries[i].posts;
  }
  return k;
}
}  // namespace

const Kernels& scalarKernels() {
  static const Kernels k = build("scalar", {nullptr, 0});
  return k;
}

bool isaSupported(Isa isa) {
  switch (isa) {
    case Isa::Scalar: return true;
#if defined(FX_NN_HAVE_SSE2)
    case Isa::Sse2: return true;  // x86-64 baseline
#endif
#if defined(FX_NN_HAVE_AVX2)
    case Isa::Avx2: return __builtin_cpu_supports("avx2");
#endif
#if defined(FX_NN_HAVE_AVX512)
    case Isa::Avx512: return __builtin_cpu_supports("avx512f");
#endif
    default: break;  // not compiled in
  }
  return false;
}

const Kernels& kernelsFor(Isa isa) {
  switch (isa) {
#if defined(FX_NN_HAVE_SSE2)
    case Isa::Sse2: {
      static const Kernels k = build("sse2", sse2::kernelList());
      return k;
    }
#endif
#if defined(FX_NN_HAVE_AVX2)
    case Isa::Avx2: {
      static const Kernels k = build("avx2", avx2::kernelList());
      return k;
    }
#endif
#if defined(FX_NN_HAVE_AVX512)
    case Isa::Avx512: {
      static const Kernels k = build("avx512", avx512::kernelList());
      return k;
    }
#endif
    default: break;
  }
  return scalarKernels();
}

int64_t negExp(Isa isa, const float* x, float* e, int64_t n) {
  const ExactFloatScope fp;
  switch (isa) {
#if defined(FX_NN_HAVE_SSE2)
    case Isa::Sse2: return sse2::negExp(x, e, n);
#endif
#if defined(FX_NN_HAVE_AVX2)
    case Isa::Avx2: return avx2::negExp(x, e, n);
#endif
#if defined(FX_NN_HAVE_AVX512)
    case Isa::Avx512: return avx512::negExp(x, e, n);
#endif
    default: break;
  }
  for (int64_t i = 0; i < n; ++i) e[i] = static_cast<float>(std::exp(-static_cast<double>(x[i])));
  return n;
}

Isa bestIsa() {
  if (isaSupported(Isa::Avx512)) return Isa::Avx512;
  if (isaSupported(Isa::Avx2)) return Isa::Avx2;
  if (isaSupported(Isa::Sse2)) return Isa::Sse2;
  return Isa::Scalar;
}

}  // namespace fx::nn
