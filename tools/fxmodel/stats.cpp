#include "stats.h"

namespace fxm {

const char* opName(int32_t code) {
  static const char* const names[] = {"None", "Conv2D", "DepthwiseConv2D", "HardSwish", "Relu",
                                      "Relu6", "Sigmoid", "Add", "Mul", "Mean", "AvgPool",
                                      "MaxPool", "Resize", "Pad", "Copy", "Concat", "TransposeConv"};
  return code >= 0 && code <= 16 ? names[code] : "(no-op)";
}

int64_t multiplyAdds(const fx::ModelDesc& m) {
  int64_t total = 0;
  for (int32_t i = 0; i < m.opCount; ++i) {
    const fx::OpDesc& op = m.ops[i];
    if (op.input < 0 || op.input >= m.tensorCount || op.output < 0 || op.output >= m.tensorCount) continue;
    const fx::TensorDesc& in = m.tensors[op.input];
    const fx::TensorDesc& out = m.tensors[op.output];
    const int64_t taps = int64_t{op.kernelH} * op.kernelW;
    switch (static_cast<fx::OpCode>(op.code)) {
      case fx::OpCode::Conv2D: total += int64_t{out.h} * out.w * out.c * taps * in.c; break;
      case fx::OpCode::DepthwiseConv2D: total += int64_t{out.h} * out.w * out.c * taps; break;
      case fx::OpCode::TransposeConv: total += int64_t{in.h} * in.w * in.c * taps * out.c; break;
      default: break;
    }
  }
  return total;
}

std::string shapeText(const fx::TensorDesc& t) {
  return std::to_string(t.n) + "x" + std::to_string(t.h) + "x" + std::to_string(t.w) + "x" + std::to_string(t.c);
}

}  // namespace fxm
