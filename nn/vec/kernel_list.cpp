// The ops this vector build accelerates, and the activations each writes in
// its own sweep; the others (the layout moves) run their reference kernel in
// every build.
#include "nn/vec/kernels.h"

namespace fx::nn::FX_ISA_NS {

KernelList kernelList() {
  constexpr uint32_t cheap = opBit(OpCode::HardSwish) | opBit(OpCode::Relu) | opBit(OpCode::Relu6);
  constexpr uint32_t all = cheap | opBit(OpCode::Sigmoid);
  constexpr uint32_t cheapAdd = cheap | opBit(OpCode::Add);
  static const KernelEntry entries[] = {
      {OpCode::Conv2D, conv2d, cheapAdd},
      {OpCode::DepthwiseConv2D, depthwiseConv2d, cheapAdd},
      {OpCode::TransposeConv, transposeConv, all},
      {OpCode::HardSwish, hardSwish, 0},
      {OpCode::Relu, relu, 0},
      {OpCode::Relu6, relu6, 0},
      {OpCode::Sigmoid, sigmoid, 0},
      {OpCode::Add, add, cheapAdd},
      {OpCode::Mul, mul, cheapAdd},
      {OpCode::Mean, mean, 0},
      {OpCode::AvgPool, avgPool, 0},
      {OpCode::MaxPool, maxPool, 0},
      {OpCode::Resize, resize, 0},
  };
  return {entries, static_cast<int>(sizeof(entries) / sizeof(entries[0]))};
}

}  // namespace fx::nn::FX_ISA_NS
