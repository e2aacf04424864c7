#include "nn/net.h"

#include <stdexcept>
#include <string>

#include "nn/check.h"
#include "nn/ops.h"
#include "nn/exact_float.h"
#include "nn/tensor.h"

namespace fx {
namespace {

bool isActivation(int32_t code) {
  return code == static_cast<int32_t>(OpCode::HardSwish) || code == static_cast<int32_t>(OpCode::Relu) ||
         code == static_cast<int32_t>(OpCode::Relu6) || code == static_cast<int32_t>(OpCode::Sigmoid);
}

bool reads(const OpDesc& op, int32_t tensor) {
  const nn::OpInfo* info = nn::opInfo(op.code);
  if (!info) return false;
  return op.input == tensor || (info->inputs > 1 && op.input2 == tensor);
}

// The activation op that may be computed in op i's sweep: the first later op
// reading i's output, when it is an activation and nothing in between
// overwrites that output or touches the activation's own tensor. -1: none.
int32_t followingActivation(const ModelDesc& m, int32_t i) {
  const OpDesc& p = m.ops[i];
  int32_t j = i + 1;
  for (; j < m.opCount; ++j) {
    if (m.ops[j].output == p.output) return -1;
    if (reads(m.ops[j], p.output)) break;
  }
  if (j == m.opCount || !isActivation(m.ops[j].code)) return -1;
  const int32_t act = m.ops[j].output;
  if (act == p.output || reads(p, act)) return -1;
  for (int32_t k = i + 1; k < j; ++k)
    if (m.ops[k].output == act || reads(m.ops[k], act)) return -1;
  return j;
}

}  // namespace

Net::Net() : isa_(nn::bestIsa()), kernels_(&nn::kernelsFor(isa_)) {}

bool Net::useIsa(nn::Isa isa) {
  if (!nn::isaSupported(isa)) return false;
  isa_ = isa;
  kernels_ = &nn::kernelsFor(isa);
  planSweeps();
  return true;
}

void Net::planSweeps() {
  for (PreparedOp& s : steps) {
    s.post = -1;
    s.absorbed = false;
  }
  for (PreparedOp& s : steps) {
    if (s.follower < 0 || s.desc.code < 0 || s.desc.code >= nn::kOpCodeCount) continue;
    PreparedOp& f = steps[static_cast<size_t>(s.follower)];
    if (!(kernels_->posts[s.desc.code] & (1u << f.desc.code)) || f.absorbed) continue;
    s.post = s.follower;
    f.absorbed = true;
  }
}

bool Net::load(const ModelDesc& model) {
  const nn::ExactFloatScope fp;  // half -> float of subnormal weights
  // Emptied first and built aside, so a load that throws leaves an empty
  // instance (loaded() false) rather than a half-built one.
  tensorDescs.clear();
  buffers.clear();
  steps.clear();
  std::string error;
  if (!nn::checkModel(model, error)) throw std::invalid_argument("model table: " + error);

  std::vector<TensorDesc> descs(model.tensors, model.tensors + model.tensorCount);
  std::vector<std::vector<float>> bufs(descs.size());
  for (size_t i = 0; i < descs.size(); ++i) bufs[i].assign(static_cast<size_t>(nn::elementCount(descs[i])), 0.0f);

  std::vector<PreparedOp> prepared;
  prepared.reserve(static_cast<size_t>(model.opCount));
  for (int32_t i = 0; i < model.opCount; ++i) {
    PreparedOp p{model.ops[i], {}, {}, followingActivation(model, i), -1, false};
    const nn::OpInfo* info = nn::opInfo(p.desc.code);
    if (info && info->prepare) {
      const TensorDesc& in = descs[static_cast<size_t>(p.desc.input)];
      info->prepare(nn::OpShapes{in, in, descs[static_cast<size_t>(p.desc.output)]}, model.weights, p);
    }
    prepared.push_back(std::move(p));
  }

  tensorDescs.swap(descs);
  buffers.swap(bufs);
  steps.swap(prepared);
  inputId = model.inputId;
  outputId = model.outputId;
  outputId2 = model.outputCount > 1 ? model.outputId2 : model.outputId;
  planSweeps();
  return true;
}

void Net::run() {
  const nn::ExactFloatScope fp;
  for (size_t i = 0; i < steps.size(); ++i) step(i);
}

void Net::runStep(size_t i) {
  const nn::ExactFloatScope fp;
  step(i);
}

void Net::step(size_t i) {
  const PreparedOp& step = steps[i];
  if (step.absorbed) return;
  const OpDesc& op = step.desc;
  if (op.code < 0 || op.code >= nn::kOpCodeCount) return;
  const nn::KernelFn kernel = kernels_->byCode[op.code];
  if (!kernel) return;
  const size_t in = static_cast<size_t>(op.input), out = static_cast<size_t>(op.output);
  const bool hasIn2 = op.input2 >= 0 && static_cast<size_t>(op.input2) < buffers.size();
  const size_t in2 = hasIn2 ? static_cast<size_t>(op.input2) : in;
  float* post = nullptr;
  int32_t postCode = 0;
  if (step.post >= 0) {
    const OpDesc& f = steps[static_cast<size_t>(step.post)].desc;
    post = buffers[static_cast<size_t>(f.output)].data();
    postCode = f.code;
  }
  kernel(nn::OpArgs{&op, buffers[in].data(), buffers[in2].data(), buffers[out].data(), tensorDescs[in],
                    tensorDescs[in2], tensorDescs[out], step.weights.data(), step.bias.data(), post, postCode});
}

}  // namespace fx
