/*
 * Runs a model table as an XNNPACK subgraph and runtime, with buffers owned here for every tensor
 * that crosses the runtime's boundary. The constructor calls build(), which splits off the
 * trailing Concat ops, defines one fp32 NHWC value per tensor and one XNNPACK node per remaining
 * op, then creates the runtime and binds external values to bufs_. run() invokes the runtime, then
 * applies the split-off ops with the model's reference kernels on those same buffers. Constant
 * weights live in weights_ and stay alive until the object is destroyed.
 */
#include "bench/xnn_graph.h"

#include <algorithm>

#include <xnnpack.h>

#include <cmath>
#include <limits>
#include <string>

#include "nn/half.h"
#include "nn/kernel.h"
#include "nn/op_params.h"
#include "nn/ops.h"
#include "nn/tensor.h"
#include "nn/window.h"

namespace fxbench {
namespace {

using fx::OpCode;

bool isConcat(const fx::OpDesc& op) { return op.code == static_cast<int32_t>(OpCode::Concat); }

struct Range {
  float lo, hi;
};
// Maps an activation code to clamp bounds: 1 gives [0, inf), 2 gives [0, 6], and any other code
// leaves the output unbounded.
Range clampOf(int32_t activation) {
  const float inf = std::numeric_limits<float>::infinity();
  if (activation == 1) return {0.0f, inf};
  if (activation == 2) return {0.0f, 6.0f};
  return {-inf, inf};
}

// Padding before and after along one axis of a forward window.
struct Pads {
  uint32_t before, after;
};
// Only pad mode 0 pads. The total is how far the last window reaches past the input: for in=5,
// out=3, stride=2, kernel=3 it is 2*2+3-5=2. implicitPad picks the leading share, and the trailing
// side gets the rest. A total of zero or less means no padding.
Pads forwardPads(int32_t padMode, int32_t in, int32_t out, int32_t stride, int32_t kernel) {
  if (padMode != 0) return {0, 0};
  const int64_t total = static_cast<int64_t>(out - 1) * stride + kernel - in;
  if (total <= 0) return {0, 0};
  const uint32_t before = static_cast<uint32_t>(fx::nn::implicitPad(out, stride, kernel, in));
  return {before, static_cast<uint32_t>(total) - before};
}

}  // namespace

// A failed build can leave a created subgraph behind, and it is deleted here. A runtime is stored
// only after setup succeeds, so a failed build never leaves one to delete.
XnnGraph::XnnGraph(const fx::ModelDesc& model) : model_(model) {
  if (!build() && subgraph_) {
    xnn_delete_subgraph(static_cast<xnn_subgraph_t>(subgraph_));
    subgraph_ = nullptr;
  }
}

XnnGraph::~XnnGraph() {
  if (runtime_) xnn_delete_runtime(static_cast<xnn_runtime_t>(runtime_));
  if (subgraph_) xnn_delete_subgraph(static_cast<xnn_subgraph_t>(subgraph_));
}

// Each early return sets error_ and leaves runtime_ null, so loaded() reports false.
bool XnnGraph::build() {
  if (xnn_initialize(nullptr) != xnn_status_success) {
    error_ = "xnn_initialize failed";
    return false;
  }
  const fx::ModelDesc& m = model_;
  const size_t tensors = static_cast<size_t>(m.tensorCount);
  // Trailing Concat ops run after the runtime.
  int32_t runtimeOps = m.opCount;
  while (runtimeOps > 0 && isConcat(m.ops[runtimeOps - 1])) --runtimeOps;
  // tailOps_ keeps model order, so a later Concat may read an earlier tail Concat's output from
  // bufs_.
  for (int32_t i = runtimeOps; i < m.opCount; ++i) tailOps_.push_back(i);
  std::vector<uint32_t> flags(tensors, 0);
  flags[static_cast<size_t>(m.inputId)] |= XNN_VALUE_FLAG_EXTERNAL_INPUT;
  std::vector<bool> tailWrites(tensors, false);
  // Tensors written by tail ops are produced outside the runtime. They get no subgraph value, and
  // any tail input the runtime does produce must be exported as an external output.
  for (int32_t i : tailOps_) tailWrites[static_cast<size_t>(m.ops[i].output)] = true;
  for (int32_t i : tailOps_)
    for (int32_t t : {m.ops[i].input, m.ops[i].input2})
      if (!tailWrites[static_cast<size_t>(t)]) flags[static_cast<size_t>(t)] |= XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
  std::vector<int32_t> outputs;
  for (int32_t k = 0; k < m.outputCount; ++k)
    outputs.push_back(m.outputIds ? m.outputIds[k] : k == 0 ? m.outputId : m.outputId2);
  for (int32_t t : outputs)
    if (!tailWrites[static_cast<size_t>(t)]) flags[static_cast<size_t>(t)] |= XNN_VALUE_FLAG_EXTERNAL_OUTPUT;

  // Buffers are allocated only for boundary tensors: flagged, tail-written or model outputs. Every
  // other entry stays empty, and its data is produced only inside the runtime.
  bufs_.resize(tensors);
  for (size_t t = 0; t < tensors; ++t)
    if (flags[t] || tailWrites[t] || std::find(outputs.begin(), outputs.end(), static_cast<int32_t>(t)) != outputs.end())
      bufs_[t].assign(static_cast<size_t>(fx::nn::elementCount(m.tensors[t])), 0.0f);

  xnn_subgraph_t g = nullptr;
  if (xnn_create_subgraph(static_cast<uint32_t>(tensors), 0, &g) != xnn_status_success) {
    error_ = "xnn_create_subgraph failed";
    return false;
  }
  subgraph_ = g;
  std::vector<uint32_t> ids(tensors, XNN_INVALID_VALUE_ID);
  for (size_t t = 0; t < tensors; ++t) {
    if (tailWrites[t]) continue;
    const fx::TensorDesc& d = m.tensors[t];
    // Each tensor is NHWC with batch 1. A flagged tensor uses its own index as its external id,
    // which the xnn_external_value list after runtime creation depends on.
    const size_t dims[4] = {1, static_cast<size_t>(d.h), static_cast<size_t>(d.w), static_cast<size_t>(d.c)};
    const uint32_t ext = flags[t] ? static_cast<uint32_t>(t) : XNN_INVALID_VALUE_ID;
    if (xnn_define_tensor_value(g, xnn_datatype_fp32, 4, dims, nullptr, ext, flags[t], &ids[t]) != xnn_status_success) {
      error_ = "tensor " + std::to_string(t) + ": xnn_define_tensor_value failed";
      return false;
    }
  }
  // Each constant's floats are stored in weights_ before their pointer goes to the subgraph. When
  // the outer vector grows, the inner vectors move and keep their heap storage, so those pointers
  // stay valid.
  auto constant = [&](std::vector<float> values, std::vector<size_t> dims) {
    weights_.push_back(std::move(values));
    uint32_t id = XNN_INVALID_VALUE_ID;
    xnn_define_tensor_value(g, xnn_datatype_fp32, dims.size(), dims.data(), weights_.back().data(), XNN_INVALID_VALUE_ID,
                            0, &id);
    return id;
  };
  // Reads count half-precision words starting at offset and widens them to float.
  auto words = [&](int32_t offset, int64_t count) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) v[static_cast<size_t>(i)] = fx::nn::halfToFloat(m.weights[offset + i]);
    return v;
  };

  for (int32_t i = 0; i < runtimeOps; ++i) {
    const fx::OpDesc& op = m.ops[i];
    const fx::nn::OpInfo* info = fx::nn::opInfo(op.code);
    // Ops without an info entry or a reference kernel are skipped, so they add no node to the
    // subgraph.
    if (!info || !info->reference) continue;
    const fx::TensorDesc& in = m.tensors[op.input];
    const fx::TensorDesc& out = m.tensors[op.output];
    const uint32_t x = ids[static_cast<size_t>(op.input)], y = ids[static_cast<size_t>(op.output)];
    const uint32_t x2 = op.input2 >= 0 ? ids[static_cast<size_t>(op.input2)] : XNN_INVALID_VALUE_ID;
    const fx::nn::WindowParams w = fx::nn::windowParams(op);
    const Range r = clampOf(op.activation);
    // The status starts as unsupported, so any op the switch does not define, including the
    // default case, ends the build with the "not expressed" error.
    xnn_status s = xnn_status_unsupported_parameter;
    switch (static_cast<OpCode>(op.code)) {
      case OpCode::Conv2D:
      case OpCode::DepthwiseConv2D: {
        const bool dw = op.code == static_cast<int32_t>(OpCode::DepthwiseConv2D);
        const Pads ph = forwardPads(w.padMode, in.h, out.h, w.strideH, w.kernelH);
        const Pads pw = forwardPads(w.padMode, in.w, out.w, w.strideW, w.kernelW);
        const int64_t count = int64_t{w.kernelH} * w.kernelW * out.c * (dw ? 1 : in.c);
        // Depthwise filters are laid out [1, kh, kw, channels]. Regular filters are laid out
        // [out.c, kh, kw, in.c]. A missing bias becomes a zero vector of out.c.
        const uint32_t filter =
            dw ? constant(words(op.weightOffset, count), {1, size_t(w.kernelH), size_t(w.kernelW), size_t(out.c)})
               : constant(words(op.weightOffset, count),
                          {size_t(out.c), size_t(w.kernelH), size_t(w.kernelW), size_t(in.c)});
        const uint32_t bias = op.biasOffset >= 0 ? constant(words(op.biasOffset, out.c), {size_t(out.c)})
                                                 : constant(std::vector<float>(size_t(out.c), 0.0f), {size_t(out.c)});
        // XNNPACK takes padding as top, right, bottom, left, so it is ph.before, pw.after,
        // ph.after, pw.before. The three 1s are dilation h and w, then the depth multiplier
        // (depthwise) or the group count (regular).
        if (dw)
          s = xnn_define_depthwise_convolution_2d(g, ph.before, pw.after, ph.after, pw.before, w.kernelH, w.kernelW,
                                                  w.strideH, w.strideW, 1, 1, 1, in.c, r.lo, r.hi, x, filter, bias, y, 0);
        else
          s = xnn_define_convolution_2d(g, ph.before, pw.after, ph.after, pw.before, w.kernelH, w.kernelW, w.strideH,
                                        w.strideW, 1, 1, 1, in.c, out.c, r.lo, r.hi, x, filter, bias, y, 0);
        break;
      }
      case OpCode::TransposeConv: {
        // A positive th is padding cropped from the full deconvolution output. For in.h=3,
        // stride=2, kernel=3, out.h=6, th=2*2+3-6=1, split by implicitPad. A negative th, as with
        // out.h=8 (th=-1), becomes an adjustment of that many extra rows.
        const int64_t th = static_cast<int64_t>(in.h - 1) * w.strideH + w.kernelH - out.h;
        const int64_t tw = static_cast<int64_t>(in.w - 1) * w.strideW + w.kernelW - out.w;
        const uint32_t top = th > 0 ? static_cast<uint32_t>(fx::nn::implicitPad(in.h, w.strideH, w.kernelH, out.h)) : 0;
        const uint32_t left = tw > 0 ? static_cast<uint32_t>(fx::nn::implicitPad(in.w, w.strideW, w.kernelW, out.w)) : 0;
        const uint32_t bottom = th > 0 ? static_cast<uint32_t>(th) - top : 0;
        const uint32_t right = tw > 0 ? static_cast<uint32_t>(tw) - left : 0;
        const uint32_t filter = constant(words(op.weightOffset, int64_t{w.kernelH} * w.kernelW * in.c * out.c),
                                         {size_t(out.c), size_t(w.kernelH), size_t(w.kernelW), size_t(in.c)});
        const uint32_t bias = op.biasOffset >= 0 ? constant(words(op.biasOffset, out.c), {size_t(out.c)})
                                                 : XNN_INVALID_VALUE_ID;
        const float inf = std::numeric_limits<float>::infinity();
        // Without a bias the id is invalid. The output range is unbounded here.
        s = xnn_define_deconvolution_2d(g, top, right, bottom, left, th < 0 ? uint32_t(-th) : 0,
                                        tw < 0 ? uint32_t(-tw) : 0, w.kernelH, w.kernelW, w.strideH, w.strideW, 1, 1,
                                        1, in.c, out.c, -inf, inf, x, filter, bias, y, 0);
        break;
      }
      case OpCode::HardSwish: s = xnn_define_hardswish(g, x, y, 0); break;
      case OpCode::Sigmoid: s = xnn_define_sigmoid(g, x, y, 0); break;
      // Relu and Relu6 are expressed as clamps with the same bounds clampOf uses for activation
      // codes 1 and 2.
      case OpCode::Relu: s = xnn_define_clamp(g, 0.0f, std::numeric_limits<float>::infinity(), x, y, 0); break;
      case OpCode::Relu6: s = xnn_define_clamp(g, 0.0f, 6.0f, x, y, 0); break;
      case OpCode::Add: s = xnn_define_add2(g, r.lo, r.hi, x, x2, y, 0); break;
      case OpCode::Mul: s = xnn_define_multiply2(g, r.lo, r.hi, x, x2, y, 0); break;
      case OpCode::Mean:
        // Mean is a global average over H and W with no clamp.
        s = xnn_define_global_average_pooling_2d(g, -std::numeric_limits<float>::infinity(),
                                                 std::numeric_limits<float>::infinity(), x, y, 0);
        break;
      case OpCode::MaxPool: {
        const Pads ph = forwardPads(w.padMode, in.h, out.h, w.strideH, w.kernelH);
        const Pads pw = forwardPads(w.padMode, in.w, out.w, w.strideW, w.kernelW);
        s = xnn_define_max_pooling_2d(g, ph.before, pw.after, ph.after, pw.before, w.kernelH, w.kernelW, w.strideH,
                                      w.strideW, 1, 1, r.lo, r.hi, x, y, 0);
        break;
      }
      case OpCode::Resize: {
        const fx::nn::ResizeParams p = fx::nn::resizeParams(op);
        // Nearest resize leaves the status unsupported, so the build fails for it.
        if (p.nearest == 1) break;
        // Align-corners takes precedence over half-pixel. If neither is set, the TensorFlow legacy
        // sampling mode is used.
        const uint32_t f = p.alignCorners ? XNN_FLAG_ALIGN_CORNERS : p.halfPixel ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
        s = xnn_define_static_resize_bilinear_2d(g, out.h, out.w, x, y, f);
        break;
      }
      case OpCode::Pad: {
        const fx::nn::PadParams p = fx::nn::padParams(op);
        // Padding is per NHWC axis. The trailing amount is what the output has beyond input plus
        // leading pad: in.h=4, out.h=7, top=1 gives a bottom of 2.
        const size_t pre[4] = {0, size_t(p.top), size_t(p.left), size_t(p.front)};
        const size_t post[4] = {0, size_t(out.h - in.h - p.top), size_t(out.w - in.w - p.left),
                                size_t(out.c - in.c - p.front)};
        s = xnn_define_static_constant_pad(g, pre, post, 0.0f, x, y, 0);
        break;
      }
      case OpCode::Copy: {
        const size_t dims[4] = {1, size_t(out.h), size_t(out.w), size_t(out.c)};
        // Copy becomes a reshape to the output's dimensions.
        s = xnn_define_static_reshape(g, 4, dims, x, y, 0);
        break;
      }
      case OpCode::DepthToSpace:
        s = xnn_define_depth_to_space(g, x, y, static_cast<uint32_t>(fx::nn::depthToSpaceParams(op).blockSize), 0);
        break;
      default: break;
    }
    if (s != xnn_status_success) {
      error_ = "op " + std::to_string(i) + " (" + info->name + "): not expressed in XNNPACK";
      return false;
    }
  }
  xnn_runtime_t rt = nullptr;
  if (xnn_create_runtime(g, &rt) != xnn_status_success) {
    error_ = "xnn_create_runtime failed";
    return false;
  }
  std::vector<xnn_external_value> ext;
  for (size_t t = 0; t < tensors; ++t)
    if (flags[t]) ext.push_back({static_cast<uint32_t>(t), bufs_[t].data()});
  if (xnn_setup_runtime(rt, ext.size(), ext.data()) != xnn_status_success) {
    // runtime_ is not yet set, so this runtime is deleted here. The subgraph is left for the
    // constructor to delete.
    xnn_delete_runtime(rt);
    error_ = "xnn_setup_runtime failed";
    return false;
  }
  runtime_ = rt;
  return true;
}

bool XnnGraph::run() {
  // Returns false without running tail ops when there is no runtime or invocation fails.
  if (!runtime_ || xnn_invoke_runtime(static_cast<xnn_runtime_t>(runtime_)) != xnn_status_success) return false;
  for (int32_t i : tailOps_) {
    const fx::OpDesc& op = model_.ops[i];
    const size_t in = static_cast<size_t>(op.input), in2 = static_cast<size_t>(op.input2),
                 out = static_cast<size_t>(op.output);
    // Tail ops read and write only bufs_, which build() allocated for every tensor they touch as
    // input or output.
    fx::nn::opInfo(op.code)->reference(fx::nn::OpArgs{&op, bufs_[in].data(), bufs_[in2].data(), bufs_[out].data(),
                                                      model_.tensors[in], model_.tensors[in2], model_.tensors[out],
                                                      nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0});
  }
  return true;
}

}  // namespace fxbench
