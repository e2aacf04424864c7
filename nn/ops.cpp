/*
 * Builds the per-op-code table that the model loader and executor consult: for each code a name,
 * its input count, a check that the op's parameters and shapes keep its kernel inside its buffers
 * and the weight table, an optional prepare step, the kernel, and a multiply-add count for the
 * convolutions. Kernels are reference ones, or layout ones for Pad, Copy, Concat and DepthToSpace.
 * Checks return null when the op passes, otherwise a message. Prepare steps convert half-precision
 * weights to float once at load and throw std::length_error when a weight count passes 32 bits.
 * opInfo is the only way in.
 */
#include "nn/ops.h"

#include <climits>
#include <stdexcept>

#include "nn/half.h"
#include "nn/layout/kernels.h"
#include "nn/op_params.h"
#include "nn/ref/kernels.h"
#include "nn/tensor.h"

namespace fx::nn {
namespace {

// ---- checks: what each kernel needs to stay inside its buffers ----

const char* checkWindow(const WindowParams& w) {
  // Kernel size and stride must both lie in 1..kMaxWindow, so a stride of 0 is rejected along with
  // oversized windows.
  if (w.kernelH < 1 || w.kernelW < 1 || w.kernelH > kMaxWindow || w.kernelW > kMaxWindow)
    return "kernel size out of range";
  if (w.strideH < 1 || w.strideW < 1 || w.strideH > kMaxWindow || w.strideW > kMaxWindow)
    return "stride out of range";
  return nullptr;
}

bool inWeights(int64_t offset, int64_t count, int32_t weightCount) {
  // Arithmetic is in int64, so the sum cannot wrap. For example, offset 100 with count 50 fits a
  // table of 150 words exactly, while count 51 fails.
  return offset >= 0 && count >= 0 && offset + count <= weightCount;
}

const char* checkWeights(const ConvParams& p, int64_t count, int32_t cout, int32_t weightCount) {
  if (!inWeights(p.weightOffset, count, weightCount)) return "weights outside the weight table";
  // Only -1 means no bias; any other negative offset fails inWeights. The bias is one word per
  // output channel.
  if (p.biasOffset != -1 && !inWeights(p.biasOffset, cout, weightCount)) return "bias outside the weight table";
  return nullptr;
}

// Conv2D and TransposeConv: Cout x KH x KW x Cin weights.
const char* checkDenseConv(const OpDesc& op, const OpShapes& s, int32_t weightCount) {
  const ConvParams p = convParams(op);
  if (const char* e = checkWindow(p.window)) return e;
  // Weight words are KH*KW*Cin*Cout. For example, a 3x3 window with 16 input and 32 output
  // channels reads 4608 words from weightOffset.
  return checkWeights(p, int64_t{p.window.kernelH} * p.window.kernelW * s.in.c * s.out.c, s.out.c, weightCount);
}

const char* checkDepthwise(const OpDesc& op, const OpShapes& s, int32_t weightCount) {
  const ConvParams p = convParams(op);
  if (const char* e = checkWindow(p.window)) return e;
  if (s.in.c != s.out.c) return "input and output channel counts differ";
  // One filter per channel, so a 3x3 window over 32 channels reads 288 words.
  return checkWeights(p, int64_t{p.window.kernelH} * p.window.kernelW * s.out.c, s.out.c, weightCount);
}

const char* checkSameCount(const OpDesc&, const OpShapes& s, int32_t) {
  return elementCount(s.in) != elementCount(s.out) ? "input and output element counts differ" : nullptr;
}

const char* checkBroadcast(const OpDesc&, const OpShapes& s, int32_t) {
  const int64_t n1 = elementCount(s.in), n2 = elementCount(s.in2), nout = elementCount(s.out);
  // Each input either matches the output's count or holds one value per output channel. For an
  // output of 4x4x8 (128 values), each input may hold 128 or 8 values.
  if ((n1 != nout && n1 != s.out.c) || (n2 != nout && n2 != s.out.c))
    return "inputs neither match the output nor hold one value per channel";
  return nullptr;
}

const char* checkMean(const OpDesc&, const OpShapes& s, int32_t) {
  // Mean writes at least one value per input channel.
  return elementCount(s.out) < s.in.c ? "output smaller than the channel count" : nullptr;
}

const char* checkPool(const OpDesc& op, const OpShapes& s, int32_t) {
  if (const char* e = checkWindow(windowParams(op))) return e;
  return s.in.c != s.out.c ? "input and output channel counts differ" : nullptr;
}

const char* checkResize(const OpDesc&, const OpShapes& s, int32_t) {
  if (s.in.c != s.out.c) return "input and output channel counts differ";
  // Only a nonempty output needs a source row and column to sample; an empty output passes.
  if (elementCount(s.out) > 0 && (s.in.h < 1 || s.in.w < 1)) return "empty input";
  return nullptr;
}

const char* checkPad(const OpDesc& op, const OpShapes& s, int32_t) {
  const PadParams p = padParams(op);
  // Bottom, right and back are whatever the output shape leaves over, so only top, left and front
  // need bounds. The int64 sums keep a large offset from wrapping.
  if (p.top < 0 || p.left < 0 || p.front < 0 || int64_t{p.top} + s.in.h > s.out.h ||
      int64_t{p.left} + s.in.w > s.out.w || int64_t{p.front} + s.in.c > s.out.c)
    return "padded input does not fit the output";
  return nullptr;
}

const char* checkConcat(const OpDesc& op, const OpShapes& s, int32_t) {
  const int64_t n1 = elementCount(s.in), n2 = elementCount(s.in2), nout = elementCount(s.out);
  // Appending flat writes n1 + n2 values; any output beyond them is left as it was.
  if (concatParams(op).axis != 3) return n1 + n2 > nout ? "output smaller than both inputs" : nullptr;
  // Mirrors the kernel's early return: with no channels, or fewer values than one pixel, nothing
  // is written.
  if (s.in.c < 1 || n1 < s.in.c) return nullptr;  // writes nothing
  const int64_t pixels = n1 / s.in.c;
  // For example, a first input of 2x2x3 is 4 pixels, so the second needs at least 4*c2 values and
  // the output 4*(3 + c2).
  if (pixels * s.in2.c > n2 || pixels * (int64_t{s.in.c} + s.in2.c) > nout)
    return "inputs and output disagree on the pixel count";
  return nullptr;
}

const char* checkDepthToSpace(const OpDesc& op, const OpShapes& s, int32_t) {
  const int64_t b = depthToSpaceParams(op).blockSize;
  if (b < 1 || b > kMaxWindow) return "block size out of range";
  // For example, with b = 2 an input of 4x4x12 must give an output of exactly 8x8x3.
  if (int64_t{s.in.h} * b != s.out.h || int64_t{s.in.w} * b != s.out.w || int64_t{s.out.c} * b * b != s.in.c)
    return "output shape is not the input's rearranged by the block size";
  return nullptr;
}

// ---- prepare: weights converted once at load ----

int32_t checkedCount(int64_t count) {
  if (count < 0 || count > INT32_MAX) throw std::length_error("weight count does not fit 32 bits");
  return static_cast<int32_t>(count);
}

void convertWords(const uint16_t* src, int64_t count, std::vector<float>& dst) {
  dst.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) dst[static_cast<size_t>(i)] = halfToFloat(src[i]);
}

// Weights in table order (Cout x KH x KW x cin words) and Cout bias values
// (zeros without a bias).
void convertConv(const OpShapes& s, int32_t cin, const uint16_t* weights, PreparedOp& p) {
  const ConvParams c = convParams(p.desc);
  const int32_t cout = s.out.c;
  // The product is formed in int64 and only then narrowed, so an oversized count throws rather
  // than wrapping.
  const int32_t count = checkedCount(int64_t{c.window.kernelH} * cout * c.window.kernelW * cin);
  convertWords(weights + c.weightOffset, count, p.weights);
  // Without a bias the kernels still read Cout values, all zero.
  if (c.biasOffset >= 0)
    convertWords(weights + c.biasOffset, cout, p.bias);
  else
    p.bias.assign(static_cast<size_t>(cout), 0.0f);
}

// (co, ky, kx, ci) -> (ky, kx, ci, co): the kernel streams a row of output
// channels against one input value.
void prepareConv2d(const OpShapes& s, const uint16_t* weights, PreparedOp& p) {
  convertConv(s, s.in.c, weights, p);
  const WindowParams w = windowParams(p.desc);
  const int32_t cout = s.out.c, cin = s.in.c, taps = w.kernelH * w.kernelW;
  // The original order is copied aside so the reorder can write into p.weights. With Cout 2, 9
  // taps and Cin 3, table index (1*9+0)*3+2 = 29 moves to (0*3+2)*2+1 = 5.
  const std::vector<float> table(p.weights);
  for (int32_t co = 0; co < cout; ++co)
    for (int32_t k = 0; k < taps; ++k)
      for (int32_t ci = 0; ci < cin; ++ci)
        p.weights[(static_cast<size_t>(k) * cin + ci) * cout + co] =
            table[(static_cast<size_t>(co) * taps + k) * cin + ci];
}

// Passing Cin 1 makes the count KH*KW*Cout; the weights keep table order.
void prepareDepthwise(const OpShapes& s, const uint16_t* weights, PreparedOp& p) { convertConv(s, 1, weights, p); }

void prepareTransposeConv(const OpShapes& s, const uint16_t* weights, PreparedOp& p) {
  convertConv(s, s.in.c, weights, p);
}

// ---- multiply-adds ----

int64_t taps(const OpDesc& op) {
  const WindowParams w = windowParams(op);
  return int64_t{w.kernelH} * w.kernelW;
}
int64_t conv2dWork(const OpDesc& op, const OpShapes& s) {
  // Each output value takes taps*Cin multiply-adds.
  return int64_t{s.out.h} * s.out.w * s.out.c * taps(op) * s.in.c;
}
int64_t depthwiseWork(const OpDesc& op, const OpShapes& s) { return int64_t{s.out.h} * s.out.w * s.out.c * taps(op); }
int64_t transposeConvWork(const OpDesc& op, const OpShapes& s) {
  // Counted from the input side: each input value spreads over taps*Cout outputs.
  return int64_t{s.in.h} * s.in.w * s.in.c * taps(op) * s.out.c;
}

// Indexed by op code.
constexpr OpInfo kOps[kOpCodeCount] = {
    {OpCode::None, "None", 1, nullptr, nullptr, nullptr, nullptr},
    {OpCode::Conv2D, "Conv2D", 1, checkDenseConv, prepareConv2d, ref::conv2d, conv2dWork},
    {OpCode::DepthwiseConv2D, "DepthwiseConv2D", 1, checkDepthwise, prepareDepthwise, ref::depthwiseConv2d,
     depthwiseWork},
    {OpCode::HardSwish, "HardSwish", 1, checkSameCount, nullptr, ref::hardSwish, nullptr},
    {OpCode::Relu, "Relu", 1, checkSameCount, nullptr, ref::relu, nullptr},
    {OpCode::Relu6, "Relu6", 1, checkSameCount, nullptr, ref::relu6, nullptr},
    {OpCode::Sigmoid, "Sigmoid", 1, checkSameCount, nullptr, ref::sigmoid, nullptr},
    {OpCode::Add, "Add", 2, checkBroadcast, nullptr, ref::add, nullptr},
    {OpCode::Mul, "Mul", 2, checkBroadcast, nullptr, ref::mul, nullptr},
    {OpCode::Mean, "Mean", 1, checkMean, nullptr, ref::mean, nullptr},
    {OpCode::AvgPool, "AvgPool", 1, checkPool, nullptr, ref::avgPool, nullptr},
    {OpCode::MaxPool, "MaxPool", 1, checkPool, nullptr, ref::maxPool, nullptr},
    {OpCode::Resize, "Resize", 1, checkResize, nullptr, ref::resize, nullptr},
    {OpCode::Pad, "Pad", 1, checkPad, nullptr, layout::pad, nullptr},
    {OpCode::Copy, "Copy", 1, nullptr, nullptr, layout::copy, nullptr},
    {OpCode::Concat, "Concat", 2, checkConcat, nullptr, layout::concat, nullptr},
    {OpCode::TransposeConv, "TransposeConv", 1, checkDenseConv, prepareTransposeConv, ref::transposeConv,
     transposeConvWork},
    {OpCode::DepthToSpace, "DepthToSpace", 1, checkDepthToSpace, nullptr, layout::depthToSpace, nullptr},
};

// opInfo indexes kOps directly by code, so the static_assert below stops the build if any row is
// out of place.
constexpr bool rowsInCodeOrder() {
  for (int32_t i = 0; i < kOpCodeCount; ++i)
    if (static_cast<int32_t>(kOps[i].code) != i) return false;
  return true;
}
static_assert(rowsInCodeOrder(), "kOps is indexed by op code");

}  // namespace

// Codes outside 0..kOpCodeCount-1 give null; callers must handle it.
const OpInfo* opInfo(int32_t code) { return code >= 0 && code < kOpCodeCount ? &kOps[code] : nullptr; }

}  // namespace fx::nn
