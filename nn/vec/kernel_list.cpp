// The ops this vector build accelerates; the others (Sigmoid, whose
// exponential is the C library's, and the layout moves) run their reference
// kernel in every build.
#include "nn/vec/kernels.h"

namespace fx::nn::FX_ISA_NS {

KernelList kernelList() {
  static const KernelEntry entries[] = {
      {OpCode::Conv2D, conv2d},       {OpCode::DepthwiseConv2D, depthwiseConv2d},
      {OpCode::TransposeConv, transposeConv},
      {OpCode::HardSwish, hardSwish}, {OpCode::Relu, relu},
      {OpCode::Relu6, relu6},         {OpCode::Add, add},
      {OpCode::Mul, mul},             {OpCode::Mean, mean},
      {OpCode::AvgPool, avgPool},     {OpCode::MaxPool, maxPool},
      {OpCode::Resize, resize},
  };
  return {entries, static_cast<int>(sizeof(entries) / sizeof(entries[0]))};
}

}  // namespace fx::nn::FX_ISA_NS
