// Copy (a reshape): the values keep their order, only the shape changes.
#include <cstring>

#include "nn/layout/kernels.h"
#include "nn/tensor.h"

namespace fx::nn::layout {

void copy(const OpArgs& a) {
  const int64_t nin = elementCount(a.inShape), nout = elementCount(a.outShape);
  std::memcpy(a.out, a.in, sizeof(float) * static_cast<size_t>(nin < nout ? nin : nout));
}

}  // namespace fx::nn::layout
