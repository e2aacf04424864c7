/*
 * Works out model figures by looking each op code up in the nn op table and summing the
 * multiply-add counters that table supplies.
 */
#include "tools/fxmodel/stats.h"

#include "nn/ops.h"

namespace fxm {

const char* opName(int32_t code) {
  const fx::nn::OpInfo* info = fx::nn::opInfo(code);
  return info ? info->name : "(no-op)";
}

int64_t multiplyAdds(const fx::ModelDesc& m) {
  int64_t total = 0;
  for (int32_t i = 0; i < m.opCount; ++i) {
    const fx::OpDesc& op = m.ops[i];
    // Ops whose tensor index falls outside the table are skipped, so they add nothing rather than
    // read past the tensors.
    if (op.input < 0 || op.input >= m.tensorCount || op.output < 0 || op.output >= m.tensorCount) continue;
    const fx::nn::OpInfo* info = fx::nn::opInfo(op.code);
    if (!info || !info->multiplyAdds) continue;
    const fx::TensorDesc& in = m.tensors[op.input];
    // The input tensor fills both leading shape slots.
    total += info->multiplyAdds(op, fx::nn::OpShapes{in, in, m.tensors[op.output]});
  }
  return total;
}

std::string shapeText(const fx::TensorDesc& t) {
  return std::to_string(t.n) + "x" + std::to_string(t.h) + "x" + std::to_string(t.w) + "x" + std::to_string(t.c);
}

}  // namespace fxm
