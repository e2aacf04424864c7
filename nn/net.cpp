#include "nn/net.h"

#include <stdexcept>
#include <string>

#include "nn/check.h"
#include "nn/ops.h"
#include "nn/tensor.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fx {
namespace {

// The floating-point environment the results are defined under: round to
// nearest, subnormals kept (flush-to-zero and denormals-are-zero
// clear), exceptions masked. A host thread may have set FTZ/DAZ or another
// rounding mode (threads inherit it), which would change results bit for
// bit; the caller's setting is restored on the way out, exceptions included.
class ExactFloatScope {
 public:
#if defined(__x86_64__)
  ExactFloatScope() : saved_(_mm_getcsr()) {
    if (saved_ != kExact) _mm_setcsr(kExact);
  }
  ~ExactFloatScope() { _mm_setcsr(saved_); }
  ExactFloatScope(const ExactFloatScope&) = delete;
  ExactFloatScope& operator=(const ExactFloatScope&) = delete;

 private:
  static constexpr unsigned kExact = 0x1F80;  // all exceptions masked, nothing else
  unsigned saved_;
#else
  ExactFloatScope() {}
#endif
};

}  // namespace

Net::Net() : isa_(nn::bestIsa()), kernels_(&nn::kernelsFor(isa_)) {}

bool Net::useIsa(nn::Isa isa) {
  if (!nn::isaSupported(isa)) return false;
  isa_ = isa;
  kernels_ = &nn::kernelsFor(isa);
  return true;
}

bool Net::load(const ModelDesc& model) {
  const ExactFloatScope fp;  // half -> float of subnormal weights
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
    PreparedOp p{model.ops[i], {}, {}};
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
  return true;
}

void Net::run() {
  const ExactFloatScope fp;
  for (size_t i = 0; i < steps.size(); ++i) step(i);
}

void Net::runStep(size_t i) {
  const ExactFloatScope fp;
  step(i);
}

void Net::step(size_t i) {
  const PreparedOp& step = steps[i];
  const OpDesc& op = step.desc;
  if (op.code < 0 || op.code >= nn::kOpCodeCount) return;
  const nn::KernelFn kernel = kernels_->byCode[op.code];
  if (!kernel) return;
  const size_t in = static_cast<size_t>(op.input), out = static_cast<size_t>(op.output);
  const bool hasIn2 = op.input2 >= 0 && static_cast<size_t>(op.input2) < buffers.size();
  const size_t in2 = hasIn2 ? static_cast<size_t>(op.input2) : in;
  kernel(nn::OpArgs{&op, buffers[in].data(), buffers[in2].data(), buffers[out].data(), tensorDescs[in],
                    tensorDescs[in2], tensorDescs[out], step.weights.data(), step.bias.data()});
}

}  // namespace fx
