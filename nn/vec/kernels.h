// The kernels of one vector build (namespace FX_ISA_NS: sse2, avx2, avx512).
// Each file under vec/ is compiled once per instruction set; each lane runs
// exactly the reference sequence of binary32 operations.
#pragma once
#include "nn/kernel.h"
#include "nn/vec/simd.h"

namespace fx::nn::FX_ISA_NS {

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

// This build's kernels by op code (nn/vec/kernel_list.cpp).
KernelList kernelList();

// e[i] = float(exp(-(double)x[i])) as Sigmoid computes it; returns how many
// values took the C library's exp.
int64_t negExp(const float* x, float* e, int64_t n);

}  // namespace fx::nn::FX_ISA_NS
