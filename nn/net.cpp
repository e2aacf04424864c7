#include "nn/net.h"

#include <stdexcept>
#include <string>

#include "nn/check.h"
#include "nn/op_params.h"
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

int64_t countOf(const ModelDesc& m, int32_t t) { return nn::elementCount(m.tensors[t]); }

// The Add op that may be computed in op i's sweep after the activation op k
// (k < 0: none) as it writes its last tensor T: the first later op reading
// T, when it is an Add of T and another tensor O of T's size, and nothing
// from i on, up to the Add, writes T or O or touches the Add's output
// before the Add would have. -1: none.
int32_t followingAdd(const ModelDesc& m, int32_t i, int32_t k) {
  const int32_t last = k >= 0 ? k : i;
  const int32_t t = m.ops[last].output;
  int32_t j = last + 1;
  for (; j < m.opCount; ++j) {
    if (m.ops[j].output == t) return -1;
    if (reads(m.ops[j], t)) break;
  }
  if (j == m.opCount || m.ops[j].code != static_cast<int32_t>(OpCode::Add) || m.ops[j].input2 < 0) return -1;
  const OpDesc& add = m.ops[j];
  const int32_t other = add.input == t ? add.input2 : add.input;
  const int32_t sum = add.output;
  const int64_t n = countOf(m, t);
  if (other == t || countOf(m, other) != n || countOf(m, sum) != n) return -1;
  if (sum == t || sum == other || sum == m.ops[i].output || other == m.ops[i].output || reads(m.ops[i], sum))
    return -1;
  for (int32_t q = i + 1; q < j; ++q) {
    if (q == k) continue;
    if (m.ops[q].output == sum || m.ops[q].output == other || reads(m.ops[q], sum)) return -1;
  }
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
    s.addPost = -1;
    s.absorbed = false;
  }
  for (PreparedOp& s : steps) {
    if (s.absorbed || s.desc.code < 0 || s.desc.code >= nn::kOpCodeCount) continue;
    const uint32_t can = kernels_->posts[s.desc.code];
    if (s.follower >= 0) {
      PreparedOp& f = steps[static_cast<size_t>(s.follower)];
      if ((can & (1u << f.desc.code)) && !f.absorbed) {
        s.post = s.follower;
        f.absorbed = true;
      }
    }
    // An Add that has an activation of its own to write keeps its own sweep.
    const int32_t add = s.post >= 0 ? s.addAfterFollower : (s.follower < 0 ? s.addDirect : -1);
    if (add < 0 || !(can & nn::opBit(OpCode::Add))) continue;
    PreparedOp& a = steps[static_cast<size_t>(add)];
    if (a.absorbed || a.follower >= 0) continue;
    s.addPost = add;
    a.absorbed = true;
  }
}

bool Net::load(const ModelDesc& model) {
  const nn::ExactFloatScope fp;  // half -> float of subnormal weights
  // Emptied first and built aside, so a load that throws leaves an empty
  // instance (loaded() false) rather than a half-built one.
  tensorDescs.clear();
  buffers = nn::TensorStore();
  steps.clear();
  std::string error;
  if (!nn::checkModel(model, error)) throw std::invalid_argument("model table: " + error);

  std::vector<TensorDesc> descs(model.tensors, model.tensors + model.tensorCount);
  nn::TensorStore bufs(descs);

  std::vector<PreparedOp> prepared;
  prepared.reserve(static_cast<size_t>(model.opCount));
  for (int32_t i = 0; i < model.opCount; ++i) {
    const int32_t follower = followingActivation(model, i);
    PreparedOp p{model.ops[i], {}, {}, follower, follower >= 0 ? followingAdd(model, i, follower) : -1,
                 followingAdd(model, i, -1), -1, -1, false};
    const nn::OpInfo* info = nn::opInfo(p.desc.code);
    if (info && info->prepare) {
      const TensorDesc& in = descs[static_cast<size_t>(p.desc.input)];
      info->prepare(nn::OpShapes{in, in, descs[static_cast<size_t>(p.desc.output)]}, model.weights, p);
    }
    prepared.push_back(std::move(p));
  }

  std::vector<int32_t> outputs;
  for (int32_t k = 0; k < model.outputCount; ++k)
    outputs.push_back(model.outputIds ? model.outputIds[k] : k == 0 ? model.outputId : model.outputId2);

  tensorDescs.swap(descs);
  buffers = std::move(bufs);
  steps.swap(prepared);
  inputId = model.inputId;
  outputIds.swap(outputs);
  planSweeps();
  return true;
}

bool Net::run(const std::atomic<bool>* cancel) {
  const nn::ExactFloatScope fp;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].absorbed) continue;
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    step(i);
  }
  return true;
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
    post = buffers[static_cast<size_t>(f.output)];
    postCode = f.code;
  }
  const float* addIn = nullptr;
  float* addOut = nullptr;
  int32_t addAct = 0;
  if (step.addPost >= 0) {
    const OpDesc& s = steps[static_cast<size_t>(step.addPost)].desc;
    const int32_t mine = step.post >= 0 ? steps[static_cast<size_t>(step.post)].desc.output : op.output;
    addIn = buffers[static_cast<size_t>(s.input == mine ? s.input2 : s.input)];
    addOut = buffers[static_cast<size_t>(s.output)];
    addAct = nn::binaryParams(s).activation;
  }
  kernel(nn::OpArgs{&op, buffers[in], buffers[in2], buffers[out], tensorDescs[in],
                    tensorDescs[in2], tensorDescs[out], step.weights.data(), step.bias.data(), post, postCode, addIn,
                    addOut, addAct});
}

}  // namespace fx
