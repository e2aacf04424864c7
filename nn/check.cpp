#include "nn/check.h"

#include <cstdint>
#include <string>

#include "nn/kernels.h"

namespace fx {
namespace {

// Generous bounds that keep every index product of the kernels far from
// overflow.
constexpr int32_t kMaxDim = 1 << 16;
constexpr int64_t kMaxElements = int64_t{1} << 28;
constexpr int32_t kMaxWindow = 1 << 10;

std::string opName(int32_t code) {
  static const char* const names[] = {"None", "Conv2D", "DepthwiseConv2D", "HardSwish", "Relu",
                                      "Relu6", "Sigmoid", "Add", "Mul", "Mean", "AvgPool",
                                      "MaxPool", "Resize", "Pad", "Copy", "Concat", "TransposeConv"};
  if (code >= 0 && code <= 16) return names[code];
  return "code " + std::to_string(code);
}

struct Checker {
  const ModelDesc& m;
  std::string& error;

  bool fail(int32_t i, const OpDesc& op, const std::string& what) {
    error = "op " + std::to_string(i) + " (" + opName(op.code) + "): " + what;
    return false;
  }
  bool validId(int32_t id) const { return id >= 0 && id < m.tensorCount; }
  const TensorDesc& t(int32_t id) const { return m.tensors[id]; }
  bool inWeights(int64_t offset, int64_t count) const {
    return offset >= 0 && count >= 0 && offset + count <= m.weightCount;
  }

  bool window(int32_t i, const OpDesc& op) {
    if (op.kernelH < 1 || op.kernelW < 1 || op.kernelH > kMaxWindow || op.kernelW > kMaxWindow)
      return fail(i, op, "kernel size out of range");
    if (op.strideH < 1 || op.strideW < 1 || op.strideH > kMaxWindow || op.strideW > kMaxWindow)
      return fail(i, op, "stride out of range");
    return true;
  }

  bool weighted(int32_t i, const OpDesc& op, int64_t count, int32_t cout) {
    if (!inWeights(op.weightOffset, count)) return fail(i, op, "weights outside the weight table");
    if (op.biasOffset != -1 && !inWeights(op.biasOffset, cout)) return fail(i, op, "bias outside the weight table");
    return true;
  }

  bool op(int32_t i, const OpDesc& op) {
    if (op.code <= 0 || op.code > 16) return true;  // does nothing
    if (!validId(op.input) || !validId(op.output)) return fail(i, op, "tensor id out of range");
    if (op.output == m.inputId) return fail(i, op, "writes the model input");
    if (op.output == op.input) return fail(i, op, "writes its own input");
    const TensorDesc& in = t(op.input);
    const TensorDesc& out = t(op.output);
    const int64_t nin = elementCount(in), nout = elementCount(out);
    const auto code = static_cast<OpCode>(op.code);
    const bool twoInputs = code == OpCode::Add || code == OpCode::Mul || code == OpCode::Concat;
    if (twoInputs && (!validId(op.input2) || op.input2 == op.output)) return fail(i, op, "second input id out of range");
    switch (code) {
      case OpCode::Conv2D:
      case OpCode::TransposeConv:
        if (!window(i, op)) return false;
        return weighted(i, op, int64_t{op.kernelH} * op.kernelW * in.c * out.c, out.c);
      case OpCode::DepthwiseConv2D:
        if (!window(i, op)) return false;
        if (in.c != out.c) return fail(i, op, "input and output channel counts differ");
        return weighted(i, op, int64_t{op.kernelH} * op.kernelW * out.c, out.c);
      case OpCode::HardSwish:
      case OpCode::Relu:
      case OpCode::Relu6:
      case OpCode::Sigmoid:
        if (nin != nout) return fail(i, op, "input and output element counts differ");
        return true;
      case OpCode::Add:
      case OpCode::Mul: {
        const int64_t n2 = elementCount(t(op.input2));
        if ((nin != nout && nin != out.c) || (n2 != nout && n2 != out.c))
          return fail(i, op, "inputs neither match the output nor hold one value per channel");
        return true;
      }
      case OpCode::Mean:
        if (nout < in.c) return fail(i, op, "output smaller than the channel count");
        return true;
      case OpCode::AvgPool:
      case OpCode::MaxPool:
        if (!window(i, op)) return false;
        if (in.c != out.c) return fail(i, op, "input and output channel counts differ");
        return true;
      case OpCode::Resize:
        if (in.c != out.c) return fail(i, op, "input and output channel counts differ");
        if (nout > 0 && (in.h < 1 || in.w < 1)) return fail(i, op, "empty input");
        return true;
      case OpCode::Pad:
        if (op.padTop() < 0 || op.padLeft() < 0 || op.padFront() < 0 ||
            int64_t{op.padTop()} + in.h > out.h || int64_t{op.padLeft()} + in.w > out.w ||
            int64_t{op.padFront()} + in.c > out.c)
          return fail(i, op, "padded input does not fit the output");
        return true;
      case OpCode::Copy: return true;
      case OpCode::Concat: {
        const TensorDesc& in2 = t(op.input2);
        const int64_t n2 = elementCount(in2);
        if (op.axis() != 3) {
          if (nin + n2 > nout) return fail(i, op, "output smaller than both inputs");
          return true;
        }
        if (in.c < 1 || nin < in.c) return true;  // writes nothing
        const int64_t pixels = nin / in.c;
        if (pixels * in2.c > n2 || pixels * (int64_t{in.c} + in2.c) > nout)
          return fail(i, op, "inputs and output disagree on the pixel count");
        return true;
      }
      default: return true;
    }
  }

  bool run() {
    if (m.tensorCount < 1 || m.opCount < 0 || m.weightCount < 0 || !m.tensors ||
        (m.opCount > 0 && !m.ops) || (m.weightCount > 0 && !m.weights)) {
      error = "table counts or pointers are invalid";
      return false;
    }
    for (int32_t i = 0; i < m.tensorCount; ++i) {
      const TensorDesc& d = m.tensors[i];
      if (d.n != 1 || d.h < 0 || d.w < 0 || d.c < 0 || d.h > kMaxDim || d.w > kMaxDim || d.c > kMaxDim ||
          elementCount(d) > kMaxElements) {
        error = "tensor " + std::to_string(i) + ": shape out of range";
        return false;
      }
    }
    if (!validId(m.inputId) || !validId(m.outputId) || (m.outputCount != 1 && m.outputCount != 2) ||
        (m.outputCount == 2 && !validId(m.outputId2))) {
      error = "input or output ids out of range";
      return false;
    }
    for (int32_t i = 0; i < m.opCount; ++i)
      if (!op(i, m.ops[i])) return false;
    return true;
  }
};

}  // namespace

bool checkModel(const ModelDesc& model, std::string& error) { return Checker{model, error}.run(); }

}  // namespace fx
