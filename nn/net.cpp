#include "nn/net.h"

#include <climits>
#include <stdexcept>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "nn/check.h"
#include "nn/half.h"

namespace fx {

Net::Net() : isa_(bestIsa()), kernels_(&kernelsFor(isa_)) {}

bool Net::useIsa(Isa isa) {
  if (!isaSupported(isa)) return false;
  isa_ = isa;
  kernels_ = &kernelsFor(isa);
  return true;
}

namespace {

// The floating-point environment the results are defined under: round to
// nearest, subnormals kept (flush-to-zero and denormals-are-zero clear),
// exceptions masked. A host thread may have set FTZ/DAZ or another rounding
// mode (threads inherit it), which would change results bit for bit; the
// caller's setting is restored on the way out, exceptions included.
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

void convertWords(const uint16_t* src, int64_t count, std::vector<float>& dst) {
  dst.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) dst[static_cast<size_t>(i)] = halfToFloat(src[i]);
}

int32_t checkedCount(int64_t count) {
  if (count < 0 || count > INT32_MAX) throw std::length_error("weight count does not fit 32 bits");
  return static_cast<int32_t>(count);
}
}  // namespace

bool Net::load(const ModelDesc& model) {
  const ExactFloatScope fp;  // half -> float of subnormal weights
  // Emptied first and built aside, so a load that throws leaves an empty
  // instance (loaded() false) rather than a half-built one.
  tensorDescs.clear();
  buffers.clear();
  steps.clear();
  std::string error;
  if (!checkModel(model, error)) throw std::invalid_argument("model table: " + error);

  std::vector<TensorDesc> descs(model.tensors, model.tensors + model.tensorCount);
  std::vector<std::vector<float>> bufs(descs.size());
  for (size_t i = 0; i < descs.size(); ++i) bufs[i].assign(static_cast<size_t>(elementCount(descs[i])), 0.0f);

  std::vector<PreparedOp> prepared;
  prepared.reserve(static_cast<size_t>(model.opCount));
  for (int32_t i = 0; i < model.opCount; ++i) {
    PreparedOp p{model.ops[i], {}, {}};
    const OpDesc& op = p.desc;
    const auto code = static_cast<OpCode>(op.code);
    if (code == OpCode::Conv2D || code == OpCode::DepthwiseConv2D || code == OpCode::TransposeConv) {
      const int32_t cout = descs[static_cast<size_t>(op.output)].c;
      const int32_t cin = code == OpCode::DepthwiseConv2D ? 1 : descs[static_cast<size_t>(op.input)].c;
      const int32_t kh = op.kernelH, kw = op.kernelW;
      const int32_t count = checkedCount(int64_t{kh} * cout * kw * cin);
      convertWords(model.weights + op.weightOffset, count, p.weights);
      if (code == OpCode::Conv2D) {
        // (co, ky, kx, ci) -> (ky, kx, ci, co): the kernel streams a row of
        // output channels against one input value.
        std::vector<float> table(p.weights);
        for (int32_t co = 0; co < cout; ++co)
          for (int32_t k = 0; k < kh * kw; ++k)
            for (int32_t ci = 0; ci < cin; ++ci)
              p.weights[(static_cast<size_t>(k) * cin + ci) * cout + co] =
                  table[(static_cast<size_t>(co) * kh * kw + k) * cin + ci];
      }
      if (op.biasOffset >= 0)
        convertWords(model.weights + op.biasOffset, cout, p.bias);
      else
        p.bias.assign(static_cast<size_t>(cout), 0.0f);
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
  const Kernels& k = *kernels_;
  const PreparedOp& step = steps[i];
  const OpDesc& op = step.desc;
  if (op.code <= 0 || op.code > 16) return;
  const size_t in = static_cast<size_t>(op.input), out = static_cast<size_t>(op.output);
  const bool hasIn2 = op.input2 >= 0 && static_cast<size_t>(op.input2) < buffers.size();
  const size_t in2 = hasIn2 ? static_cast<size_t>(op.input2) : in;
  const OpArgs a{&op,           buffers[in].data(), buffers[in2].data(), buffers[out].data(), tensorDescs[in],
                 tensorDescs[in2], tensorDescs[out],  step.weights.data(),  step.bias.data()};
  switch (static_cast<OpCode>(op.code)) {
    case OpCode::Conv2D: k.conv2d(a); break;
    case OpCode::DepthwiseConv2D: k.depthwise(a); break;
    case OpCode::TransposeConv: k.transposeConv(a); break;
    case OpCode::HardSwish:
    case OpCode::Relu:
    case OpCode::Relu6:
    case OpCode::Sigmoid: k.unary(a); break;
    case OpCode::Add:
    case OpCode::Mul: k.binary(a); break;
    case OpCode::Mean: k.mean(a); break;
    case OpCode::AvgPool:
    case OpCode::MaxPool: k.pool(a); break;
    case OpCode::Resize: k.resize(a); break;
    case OpCode::Pad: padKernel(a); break;
    case OpCode::Copy: copyKernel(a); break;
    case OpCode::Concat: concatKernel(a); break;
    case OpCode::None: break;
  }
}

}  // namespace fx
