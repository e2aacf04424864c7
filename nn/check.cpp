/*
 * Validates a model table and stops at the first problem, checking in this order: counts and table
 * pointers, every tensor shape, the input and output ids, then each op in table order. Each op's
 * own shape rule is applied through info->check. On failure the result is false and error holds
 * one message.
 */
#include "nn/check.h"

#include <cstdint>
#include <string>

#include "nn/ops.h"
#include "nn/tensor.h"

namespace fx::nn {
namespace {

struct Checker {
  const ModelDesc& m;
  std::string& error;

  // Formats "op <i> (<name>): <what>" into the caller's string and returns false, so each rule can
  // fail with a single return.
  bool fail(int32_t i, const OpInfo& info, const std::string& what) {
    error = "op " + std::to_string(i) + " (" + info.name + "): " + what;
    return false;
  }
  bool validId(int32_t id) const { return id >= 0 && id < m.tensorCount; }

  bool op(int32_t i, const OpDesc& op) {
    const OpInfo* info = opInfo(op.code);
    if (!info || !info->reference) return true;  // does nothing
    // Ops with no info or no reference kernel are skipped. For the rest, ids are checked here
    // before any tensor is indexed below.
    if (!validId(op.input) || !validId(op.output)) return fail(i, *info, "tensor id out of range");
    if (op.output == m.inputId) return fail(i, *info, "writes the model input");
    if (op.output == op.input) return fail(i, *info, "writes its own input");
    if (info->inputs == 2 && (!validId(op.input2) || op.input2 == op.output))
      return fail(i, *info, "second input id out of range");
    if (!info->check) return true;
    const TensorDesc& in = m.tensors[op.input];
    // One-input ops repeat the input shape in the second slot, so every check receives three valid
    // shapes.
    const OpShapes s{in, info->inputs == 2 ? m.tensors[op.input2] : in, m.tensors[op.output]};
    const char* wrong = info->check(op, s, m.weightCount);
    return wrong ? fail(i, *info, wrong) : true;
  }

  bool run() {
    // Checked first because every later loop indexes these tables. A tensorCount below 1 would
    // leave no valid id at all.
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
    if (!validId(m.inputId) || !validId(m.outputId) || m.outputCount < 1 || m.outputCount > kMaxOutputs ||
        (m.outputCount >= 2 && !validId(m.outputId2))) {
      error = "input or output ids out of range";
      return false;
    }
    if (m.outputCount > 2 && !m.outputIds) {
      error = "a model of more than two outputs must list them";
      return false;
    }
    if (m.outputIds) {
      for (int32_t k = 0; k < m.outputCount; ++k)
        if (!validId(m.outputIds[k])) {
          error = "output " + std::to_string(k) + ": tensor id out of range";
          return false;
        }
      if (m.outputIds[0] != m.outputId || (m.outputCount >= 2 && m.outputIds[1] != m.outputId2)) {
        error = "the output list disagrees with the first two outputs";
        return false;
      }
    }
    for (int32_t i = 0; i < m.opCount; ++i)
      if (!op(i, m.ops[i])) return false;
    return true;
  }
};

}  // namespace

bool checkModel(const ModelDesc& model, std::string& error) { return Checker{model, error}.run(); }

}  // namespace fx::nn
