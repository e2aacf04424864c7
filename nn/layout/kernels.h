// Layout kernels: they move whole pixels or whole tensors with block copies
// and do no arithmetic, so one build serves every instruction set.
#pragma once
#include "nn/kernel.h"

namespace fx::nn::layout {

void pad(const OpArgs& a);
void copy(const OpArgs& a);
void concat(const OpArgs& a);
void depthToSpace(const OpArgs& a);

}  // namespace fx::nn::layout
