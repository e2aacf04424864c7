// The reference definitions: one value at a time, in exactly the order of
// operations every vector build reproduces. Built without vector flags.
#pragma once
#include "nn/kernel.h"

namespace fx::nn::ref {

void conv2d(const OpArgs& a);
void depthwiseConv2d(const OpArgs& a);
void transposeConv(const OpArgs& a);
void hardSwish(const OpArgs& a);
void relu(const OpArgs& a);
void relu6(const OpArgs& a);
void sigmoid(const OpArgs& a);
void add(const OpArgs& a);
void mul(const OpArgs& a);
void mean(const OpArgs& a);
void avgPool(const OpArgs& a);
void maxPool(const OpArgs& a);
void resize(const OpArgs& a);

}  // namespace fx::nn::ref
