// The kernel table of one vector build (compiled once per instruction set).
#include "nn/kernels.h"
#include "nn/simd.h"

namespace fx {
namespace FX_ISA_NS {
void conv2d(const OpArgs& a);
void depthwise(const OpArgs& a);
void transposeConv(const OpArgs& a);
void unary(const OpArgs& a);
void binary(const OpArgs& a);
void mean(const OpArgs& a);
void pool(const OpArgs& a);
void resize(const OpArgs& a);
}  // namespace FX_ISA_NS

#if defined(FX_ISA_AVX512)
const Kernels& avx512Kernels() {
  static const Kernels k{"avx512",
#elif defined(FX_ISA_AVX2)
const Kernels& avx2Kernels() {
  static const Kernels k{"avx2",
#else
const Kernels& sse2Kernels() {
  static const Kernels k{"sse2",
#endif
                         FX_ISA_NS::conv2d, FX_ISA_NS::depthwise, FX_ISA_NS::transposeConv,
                         FX_ISA_NS::unary,  FX_ISA_NS::binary,    FX_ISA_NS::mean,
                         FX_ISA_NS::pool,   FX_ISA_NS::resize};
  return k;
}

}  // namespace fx
