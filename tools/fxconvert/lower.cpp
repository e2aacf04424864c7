// Lowering of TFLite operators into op records: each builtin maps onto one
// op kind, its options are checked against what the kernel computes, and the
// record's slots are written through that kind's typed view.
#include "tools/fxconvert/lower.h"

#include <algorithm>
#include <climits>
#include <map>
#include <stdexcept>
#include <vector>

#include "nn/check.h"
#include "nn/op_params.h"
#include "nn/tensor.h"
#include "tools/fxconvert/densify.h"
#include "tools/fxconvert/flatbuf.h"
#include "tools/fxconvert/tflite.h"

namespace fxm {
namespace {

using fx::OpCode;
using fx::OpDesc;
using fx::TensorDesc;
using fx::nn::kMaxDim;
using fx::nn::kMaxWindow;

// Thrown for anything the converter will not lower. convertTflite catches it together with the
// parser's errors and turns its message into the error string.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Option field indices of the schema tables read here.
// Conv2DOptions and DepthwiseConv2DOptions share their window fields; the
// depthwise table has its depth multiplier in between.
struct WindowFields {
  // Each member is a field index in an options table, so window() and refuseDilation() read either
  // convolution kind with the same code.
  int padding, strideW, strideH, act, dilW, dilH;
};
constexpr WindowFields kConvFields{0, 1, 2, 3, 4, 5};
constexpr WindowFields kDepthwiseFields{0, 1, 2, 4, 5, 6};
namespace dw_f { constexpr int kMultiplier = 3; }
namespace pool_f { constexpr int kPadding = 0, kStrideW = 1, kStrideH = 2, kFilterW = 3, kFilterH = 4, kAct = 5; }
namespace concat_f { constexpr int kAxis = 0, kAct = 1; }
namespace bilinear_f { constexpr int kAlign = 2, kHalfPixel = 3; }
namespace nearest_f { constexpr int kAlign = 0, kHalfPixel = 1; }
constexpr int kActField = 0;  // AddOptions, MulOptions

// Far above any network this engine runs in real time. The weight table is
// also held to the file's size in bytes (an honest file stores each float16
// once, in two bytes): operators may share one weight tensor, and without
// this a small file could name a large one many times over.
constexpr int64_t kMaxWeightWords = int64_t{1} << 26;

class Converter {
 public:
  // Holds the state of one conversion. run() walks the operators once, in file order. Each
  // lowering method appends to out_ and records in ids_ which table tensor each file tensor
  // became, so a later operator can only read tensors produced before it.
  Converter(const TfModel& m, size_t fileSize, Tables& out)
      : m_(m),
        out_(out),
        weightLimit_(std::min<int64_t>(kMaxWeightWords, static_cast<int64_t>(std::min<size_t>(fileSize, INT32_MAX)))) {}

  // The weight limit starts at the smaller of 2^26 and the file size in bytes, clamped to
  // INT32_MAX first. For example, a 40000-byte file allows 40000 words until densified tensors
  // raise the limit.
  void run(const std::vector<std::string>& wanted) {
    if (m_.inputs.size() != 1) throw Refusal("the model must have exactly one input");
    const std::vector<int32_t> outputs = chosenOutputs(wanted);
    // Outputs are chosen and the needed operators found before anything is written, so a bad
    // output name is refused before any record exists.
    const std::vector<bool> needed = neededOperators(outputs);
    const int32_t input = m_.inputs[0];
    const TensorDesc in = shape4(input, "model input");
    if (tensor(input).type != kFloat32) throw Refusal("the model input is not float32");
    out_.tensors.push_back(in);
    // Table tensor 0 is the model input. Each lowered operator appends its output after it, so
    // table ids follow the order of conversion.
    ids_[input] = 0;

    // Operators are visited in file order. An operator whose input comes from a later operator is
    // refused by mapped(), since ids_ only knows earlier results.
    for (size_t i = 0; i < m_.operators.size(); ++i) {
      if (!needed[i]) continue;
      index_ = i;
      const TfOperator& o = m_.operators[i];
      // DEQUANTIZE and DENSIFY emit no record. They only note an alias or dense values, which
      // appendWords reads later when a convolution names the tensor as weights or bias.
      if (o.builtin == op::kDequantize) {
        dequantize(o);
        continue;
      }
      if (o.builtin == op::kDensify) {
        densifyOp(o);
        continue;
      }
      convertOp(o);
    }
    // Reset so that errors about the outputs below are not prefixed with the last operator's
    // index.
    index_ = SIZE_MAX;
    out_.inputId = 0;
    out_.outputIds.clear();
    out_.outputNames.clear();
    // Names come from the file, in the chosen order. An output that is only a constant,
    // dequantized or densified tensor has no table id and is refused by mapped().
    for (const int32_t t : outputs) {
      out_.outputIds.push_back(mapped(t, "model output"));
      out_.outputNames.push_back(tensor(t).name);
    }
  }

 private:
  const TfModel& m_;
  Tables& out_;
  // Raised by each densified tensor's size: its file stores fewer values.
  int64_t weightLimit_;
  // Index of the operator being lowered, or SIZE_MAX outside the loop; refuse() reads it to prefix
  // its messages.
  size_t index_ = SIZE_MAX;
  std::map<int32_t, int32_t> ids_;          // file tensor -> table tensor
  std::map<int32_t, int32_t> dequantized_;  // float32 tensor -> its float16 source
  std::map<int32_t, std::vector<uint16_t>> densified_;  // float16 tensor -> its dense values
  // Running total of dense float16 words produced by DENSIFY, shared by all densified tensors and
  // held to 2^26.
  int64_t densifiedWords_ = 0;

  // The file's outputs the tables keep, in the order asked for (every
  // output in the file's order when none is named).
  std::vector<int32_t> chosenOutputs(const std::vector<std::string>& wanted) const {
    if (m_.outputs.empty()) refuse("the model has no outputs");
    std::vector<int32_t> r;
    if (wanted.empty()) {
      r = m_.outputs;
    } else {
      for (const std::string& name : wanted) {
        int32_t found = -1;
        // If several outputs carry the same name, the last one in the file's list is kept.
        for (const int32_t t : m_.outputs)
          if (tensor(t).name == name) found = t;
        if (found < 0) refuse("the model has no output named '" + name + "'");
        if (std::find(r.begin(), r.end(), found) != r.end()) refuse("output '" + name + "' is asked for twice");
        r.push_back(found);
      }
    }
    if (r.size() > static_cast<size_t>(fx::kMaxOutputs))
      refuse("the model has " + std::to_string(r.size()) + " outputs; at most " + std::to_string(fx::kMaxOutputs) +
             " can be kept");
    // Bounds-checks every chosen index. This matters when no names were given, because r was then
    // copied from the file without any lookup.
    for (const int32_t t : r) tensor(t);
    return r;
  }

  // The operators the chosen outputs depend on; the others are left out
  // (their results would never be read).
  std::vector<bool> neededOperators(const std::vector<int32_t>& outputs) const {
    std::vector<bool> needed(m_.operators.size(), false);
    std::vector<bool> wanted(m_.tensors.size(), false);
    for (const int32_t t : outputs) wanted[static_cast<size_t>(t)] = true;
    // Walks backward, so marking an operator's inputs as wanted reaches their producers, which
    // stand earlier in file order. For example, in a chain A→B→C with only C's output chosen, C
    // marks B's output wanted, and B then marks A's. Out-of-range indices are skipped here;
    // tensor() refuses them when a kept operator is lowered.
    for (size_t i = m_.operators.size(); i-- > 0;) {
      const TfOperator& o = m_.operators[i];
      bool any = false;
      for (const int32_t t : o.outputs)
        if (t >= 0 && static_cast<size_t>(t) < wanted.size() && wanted[static_cast<size_t>(t)]) any = true;
      if (!any) continue;
      needed[i] = true;
      for (const int32_t t : o.inputs)
        if (t >= 0 && static_cast<size_t>(t) < wanted.size()) wanted[static_cast<size_t>(t)] = true;
    }
    return needed;
  }

  [[noreturn]] void refuse(const std::string& why) const {
    // Outside the operator loop the message passes unchanged. Inside it, the operator is named by
    // index and by builtin name, custom code or builtin number.
    if (index_ == SIZE_MAX) throw Refusal(why);
    const TfOperator& o = m_.operators[index_];
    const char* n = builtinName(o.builtin);
    std::string name = o.builtin == op::kCustom ? "CUSTOM " + o.custom
                       : n                      ? std::string(n)
                                                : "builtin operator " + std::to_string(o.builtin);
    throw Refusal("operator " + std::to_string(index_) + " (" + name + "): " + why);
  }

  const TfTensor& tensor(int32_t id) const {
    if (id < 0 || static_cast<size_t>(id) >= m_.tensors.size()) refuse("tensor index " + std::to_string(id) + " out of range");
    return m_.tensors[static_cast<size_t>(id)];
  }
  Bytes bufferOf(int32_t id) const {
    // A null data pointer in the returned buffer means the tensor has no constant data, and
    // callers test for that.
    const TfTensor& t = tensor(id);
    if (t.buffer >= m_.buffers.size()) refuse("buffer index out of range");
    return m_.buffers[t.buffer];
  }

  // Shapes of rank 0..4 read as NHWC with leading ones.
  TensorDesc shape4(int32_t id, const char* what) const {
    const std::vector<int32_t>& s = tensor(id).shape;
    if (s.size() > 4) refuse(std::string(what) + " has more than 4 dimensions");
    int32_t d[4] = {1, 1, 1, 1};
    // Dimensions are right-aligned. For example, shape [5, 3] gives n=1, h=1, w=5, c=3, and an
    // empty shape gives 1x1x1x1. A zero dimension passes this check.
    for (size_t k = 0; k < s.size(); ++k) {
      if (s[k] < 0 || s[k] > kMaxDim) refuse(std::string(what) + " has a dimension out of range");
      d[4 - s.size() + k] = s[k];
    }
    if (d[0] != 1) refuse(std::string(what) + " has a batch other than 1");
    return TensorDesc{d[0], d[1], d[2], d[3]};
  }
  static bool same(const TensorDesc& a, const TensorDesc& b) {
    return a.n == b.n && a.h == b.h && a.w == b.w && a.c == b.c;
  }

  int32_t mapped(int32_t fileId, const char* what) const {
    // Only the model input and the outputs of lowered operators have table ids. Constants and
    // DEQUANTIZE or DENSIFY results have none, so naming one as a data input is refused here.
    const auto it = ids_.find(fileId);
    if (it == ids_.end()) refuse(std::string(what) + " is not the model input or the result of an earlier operator");
    return it->second;
  }

  // Constant float16 data behind a tensor (directly or through DEQUANTIZE).
  int32_t appendWords(int32_t fileId, int64_t expected, const char* what) {
    // Follows a DEQUANTIZE alias to its float16 source, then takes either that source's densified
    // values or its raw buffer. The size check compares bytes, two per value.
    int32_t src = fileId;
    const auto dq = dequantized_.find(fileId);
    if (dq != dequantized_.end()) src = dq->second;
    const TfTensor& t = tensor(src);
    if (t.type != kFloat16) refuse(std::string(what) + " are not float16");
    const auto dense = densified_.find(src);
    Bytes b = bufferOf(src);
    // A densified tensor's size comes from its dense vector. Its data pointer stays null because
    // the words are copied from the vector below.
    if (dense != densified_.end()) b = Bytes{nullptr, dense->second.size() * 2};
    else if (t.sparse) refuse(std::string(what) + " are sparse and not densified");
    if (b.size != static_cast<size_t>(expected) * 2)
      refuse(std::string(what) + " hold " + std::to_string(b.size / 2) + " values where " + std::to_string(expected) +
             " are needed");
    // Checked before any word is appended. The offset below fits int32 because the limit never
    // exceeds 2^26.
    if (static_cast<int64_t>(out_.weights.size()) + expected > weightLimit_)
      refuse("the weight table would exceed " + std::to_string(weightLimit_) +
             " words (the file's size in bytes, at most 2^26); operators reuse the same weights too often");
    const int32_t offset = static_cast<int32_t>(out_.weights.size());
    if (dense != densified_.end())
      out_.weights.insert(out_.weights.end(), dense->second.begin(), dense->second.end());
    else
      for (int64_t i = 0; i < expected; ++i)
        out_.weights.push_back(static_cast<uint16_t>(b.data[2 * i] | (b.data[2 * i + 1] << 8)));
    return offset;
  }

  // At most `limit` values: every operator may name the same large buffer.
  std::vector<int64_t> constInts(int32_t fileId, const char* what, size_t limit) const {
    const TfTensor& t = tensor(fileId);
    const Bytes b = bufferOf(fileId);
    const size_t width = t.type == kInt32 ? 4 : t.type == kInt64 ? 8 : 0;
    if (!width || !b.data) refuse(std::string(what) + " must be constant integers");
    if (b.size % width) refuse(std::string(what) + " has a ragged buffer");
    // The count is checked before the vector is allocated, so a huge shared buffer cannot force a
    // large allocation.
    if (b.size / width > limit) refuse(std::string(what) + " has more than " + std::to_string(limit) + " values");
    std::vector<int64_t> r(b.size / width);
    for (size_t i = 0; i < r.size(); ++i) {
      uint64_t v = 0;
      for (size_t k = 0; k < width; ++k) v |= static_cast<uint64_t>(b.data[i * width + k]) << (8 * k);
      // Bytes are read little-endian. A 4-byte value is sign-extended through int32_t, so a stored
      // -1 stays -1.
      r[i] = width == 4 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
    }
    return r;
  }

  void dequantize(const TfOperator& o) {
    if (o.inputs.size() != 1 || o.outputs.size() != 1) refuse("expects one input and one output");
    const TfTensor& src = tensor(o.inputs[0]);
    // The source counts as constant when it was densified earlier, or when it has its own buffer
    // and no sparsity. A sparse tensor must pass through DENSIFY first.
    const bool constant = densified_.count(o.inputs[0]) || (!src.sparse && bufferOf(o.inputs[0]).data);
    if (src.type != kFloat16 || !constant) refuse("only constant float16 data can be dequantized");
    if (tensor(o.outputs[0]).shape != src.shape) refuse("output shape differs from the input's");
    // Refusing a second writer keeps each alias unambiguous across ids_, dequantized_ and
    // densified_.
    if (ids_.count(o.outputs[0]) || dequantized_.count(o.outputs[0]) || densified_.count(o.outputs[0]))
      refuse("writes a tensor that is already written");
    // Only the alias is kept; the words are copied when a convolution asks for them.
    dequantized_[o.outputs[0]] = o.inputs[0];
  }

  // A sparse constant made dense here, once: the engine sees dense weights.
  void densifyOp(const TfOperator& o) {
    if (o.inputs.size() != 1 || o.outputs.size() != 1) refuse("expects one input and one output");
    const TfTensor& src = tensor(o.inputs[0]);
    const TfTensor& dst = tensor(o.outputs[0]);
    if (!src.sparse) refuse("its input has no sparsity parameters");
    if (src.type != kFloat16 || dst.type != kFloat16) refuse("only float16 data can be densified");
    if (dst.shape != src.shape) refuse("output shape differs from the input's");
    if (ids_.count(o.outputs[0]) || dequantized_.count(o.outputs[0]) || densified_.count(o.outputs[0]))
      refuse("writes a tensor that is already written");
    const Bytes b = bufferOf(o.inputs[0]);
    if (!b.data || b.size % 2) refuse("its input is not constant float16 data");
    int64_t count = 1;
    // The element count is built one dimension at a time and checked after each multiplication, so
    // the product stops at the cap. The cap counts all earlier DENSIFY results too.
    for (const int32_t d : src.shape) {
      if (d < 0 || d > kMaxDim) refuse("a dimension is out of range");
      count *= d;
      if (densifiedWords_ + count > kMaxWeightWords) refuse("dense weights would exceed 2^26 words");
    }
    // The stored values are read little-endian. Their count is whatever the buffer holds, and
    // densify() judges it against the sparsity format.
    std::vector<uint16_t> values(b.size / 2);
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<uint16_t>(b.data[2 * i] | (b.data[2 * i + 1] << 8));
    std::vector<uint16_t> dense;
    std::string why;
    // densify() puts its reason in `why`, which becomes the refusal message.
    if (!densify(src.shape, src.sparsity, values, dense, why)) refuse(why);
    densifiedWords_ += static_cast<int64_t>(dense.size());
    // The dense size is added to the weight limit because the file stores fewer bytes than the
    // operator yields. The limit is capped at 2^26 again.
    weightLimit_ = std::min(kMaxWeightWords, weightLimit_ + static_cast<int64_t>(dense.size()));
    densified_[o.outputs[0]] = std::move(dense);
  }

  int32_t activation(int32_t fused) const {
    // Maps TFLite fused activation codes onto the engine's: none gives 0, RELU gives 1 and RELU6
    // gives 2. Every other code, including 2, is refused.
    switch (fused) {
      case 0: return 0;
      case 1: return 1;  // RELU
      case 3: return 2;  // RELU6
      default: refuse("fused activation " + std::to_string(fused) + " is not supported");
    }
  }

  const Table& options(const TfOperator& o) const {
    // ADD and MUL do not go through here, because their options may be missing; binary() tests
    // validity itself.
    if (!o.options.valid()) refuse("options are missing");
    return o.options;
  }

  // Output size a window op yields on `in` under TFLite's SAME (0) or
  // VALID (1) padding.
  static int64_t windowOut(int64_t in, int64_t k, int64_t s, int32_t padding) {
    // Example: in=7, k=3, s=2 gives 4 under SAME ((7+1)/2) and 3 under VALID ((7-3+2)/2). SAME
    // does not depend on k.
    return padding == 0 ? (in + s - 1) / s : (in - k + s) / s;
  }
  void checkWindow(const TensorDesc& in, const TensorDesc& out, int32_t kh, int32_t kw, int32_t sh, int32_t sw,
                   int32_t padding) const {
    if (padding != 0 && padding != 1) refuse("unknown padding " + std::to_string(padding));
    if (kh < 1 || kw < 1 || sh < 1 || sw < 1 || kh > kMaxWindow || kw > kMaxWindow || sh > kMaxWindow ||
        sw > kMaxWindow)
      refuse("kernel size or stride out of range");
    // The output size written in the file must equal the derived one, so the kernel's loops cover
    // exactly the tensor it writes.
    if (windowOut(in.h, kh, sh, padding) != out.h || windowOut(in.w, kw, sw, padding) != out.w)
      refuse("output size does not follow from the input size, kernel, stride and padding");
  }

  // Checks the parts shared by all operators, gives the output a new table tensor, and appends a
  // record with input2 = -1. The returned reference stays valid only until the next push onto
  // out_.ops. A refusal after this leaves a partial record, which convertTflite discards along
  // with the whole table.
  OpDesc& emit(OpCode code, const TfOperator& o, size_t inputs) {
    if (o.outputs.size() != 1) refuse("expects exactly one output");
    if (o.inputs.size() < inputs) refuse("has too few inputs");
    OpDesc d{};
    d.code = static_cast<int32_t>(code);
    d.input = mapped(o.inputs[0], "its input");
    d.input2 = -1;
    const int32_t outFile = o.outputs[0];
    // A file tensor may be written only once; a second writer would remap the tensor for later
    // readers.
    if (ids_.count(outFile)) refuse("writes a tensor that is already written");
    const TensorDesc outShape = shape4(outFile, "its output");
    if (tensor(outFile).type != kFloat32) refuse("its output is not float32");
    d.output = static_cast<int32_t>(out_.tensors.size());
    out_.tensors.push_back(outShape);
    ids_[outFile] = d.output;
    out_.ops.push_back(d);
    return out_.ops.back();
  }
  const TensorDesc& in(const OpDesc& d) const { return out_.tensors[static_cast<size_t>(d.input)]; }
  const TensorDesc& out(const OpDesc& d) const { return out_.tensors[static_cast<size_t>(d.output)]; }

  // Appends the weights and bias and writes the record of a convolution.
  void weightsAndBias(OpDesc& d, const fx::nn::WindowParams& window, const TfOperator& o, int64_t weightCount,
                      int32_t cout) {
    // The bias offset is -1 when there is no third input or when it names tensor -1, TFLite's mark
    // for an omitted optional input.
    fx::nn::ConvParams c{window, 0, -1};
    c.weightOffset = appendWords(o.inputs[1], weightCount, "weights");
    c.biasOffset = o.inputs.size() > 2 && o.inputs[2] >= 0 ? appendWords(o.inputs[2], cout, "bias values") : -1;
    store(c, d);
  }

  std::vector<int32_t> filterShape(const TfOperator& o) const {
    const std::vector<int32_t>& s = tensor(o.inputs[1]).shape;
    if (s.size() != 4) refuse("filter is not 4-dimensional");
    // Every filter dimension must be at least 1, so the weight counts formed from them are
    // positive.
    for (int32_t v : s)
      if (v < 1 || v > kMaxDim) refuse("filter dimension out of range");
    return s;
  }

  void refuseDilation(const Table& p, const WindowFields& w) const {
    // Missing dilation fields default to 1 and pass.
    if (p.scalar<int32_t>(w.dilW, 1) != 1 || p.scalar<int32_t>(w.dilH, 1) != 1)
      refuse("dilation other than 1 is not supported");
  }

  // Strides, padding, activation and kernel size of a convolution window
  // whose filter is f = (_, KH, KW, _).
  fx::nn::WindowParams window(const OpDesc& d, const Table& p, const WindowFields& w, const std::vector<int32_t>& f) {
    fx::nn::WindowParams r;
    // A missing stride reads as 0 and is refused by checkWindow. A missing padding or activation
    // reads as 0, which means SAME and no activation.
    r.strideW = p.scalar<int32_t>(w.strideW, 0);
    r.strideH = p.scalar<int32_t>(w.strideH, 0);
    const int32_t padding = p.scalar<int8_t>(w.padding, 0);
    checkWindow(in(d), out(d), f[1], f[2], r.strideH, r.strideW, padding);
    r.padMode = padding;
    r.activation = activation(p.scalar<int8_t>(w.act, 0));
    r.kernelH = f[1];
    r.kernelW = f[2];
    return r;
  }

  void conv(const TfOperator& o) {
    const Table& p = options(o);
    OpDesc& d = emit(OpCode::Conv2D, o, 2);
    refuseDilation(p, kConvFields);
    const std::vector<int32_t> f = filterShape(o);  // Cout, KH, KW, Cin
    // The filter layout is Cout, KH, KW, Cin. For a 3x3 kernel from 8 to 16 channels, 16*3*3*8 =
    // 1152 weights and 16 bias values are appended, with the product formed in int64.
    if (f[0] != out(d).c || f[3] != in(d).c) refuse("filter channels do not match the tensors");
    const fx::nn::WindowParams w = window(d, p, kConvFields, f);
    weightsAndBias(d, w, o, int64_t{f[0]} * f[1] * f[2] * f[3], f[0]);
  }

  void depthwise(const TfOperator& o) {
    const Table& p = options(o);
    OpDesc& d = emit(OpCode::DepthwiseConv2D, o, 2);
    refuseDilation(p, kDepthwiseFields);
    const int32_t multiplier = p.scalar<int32_t>(dw_f::kMultiplier, 0);
    // Input and output channel counts must match, which is what a multiplier of 1 produces.
    if (multiplier > 1 || multiplier < 0 || in(d).c != out(d).c)
      refuse("depth multiplier other than 1 is not supported");
    const std::vector<int32_t> f = filterShape(o);  // 1, KH, KW, C
    if (f[0] != 1 || f[3] != out(d).c) refuse("filter channels do not match the tensors");
    const fx::nn::WindowParams w = window(d, p, kDepthwiseFields, f);
    // Weights number KH*KW*C and bias values C. For example, a 3x3 filter over 32 channels appends
    // 288 weights and 32 bias values.
    weightsAndBias(d, w, o, int64_t{f[1]} * f[2] * f[3], f[3]);
  }

  void transposeConv(const TfOperator& o) {
    // Custom options: three little-endian int32: padding (1 same, 2 valid),
    // stride width, stride height.
    if (o.customOptions.size() != 12) refuse("custom options are not padding and two strides");
    // The three option values are decoded before emit, so a malformed block is refused before any
    // record is written.
    int32_t v[3];
    for (int k = 0; k < 3; ++k) {
      const uint8_t* b = o.customOptions.data() + 4 * k;
      v[k] = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                  (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    }
    OpDesc& d = emit(OpCode::TransposeConv, o, 2);
    const std::vector<int32_t> f = filterShape(o);  // Cout, KH, KW, Cin
    if (f[0] != out(d).c || f[3] != in(d).c) refuse("filter channels do not match the tensors");
    const int32_t padding = v[0], sw = v[1], sh = v[2];
    if (sw < 1 || sh < 1 || sw > kMaxWindow || sh > kMaxWindow) refuse("stride out of range");
    // SAME padding does not tie the kernel to the sizes: bound it here, as
    // the other convolutions do, before the weight count is formed.
    if (f[1] > kMaxWindow || f[2] > kMaxWindow) refuse("kernel size out of range");
    const TensorDesc& i = in(d);
    const TensorDesc& r = out(d);
    // Example with input height 4, stride 2 and kernel height 3: SAME requires output height 8,
    // and VALID requires (4-1)*2+3 = 9. Here 1 means SAME and 2 means VALID, unlike the builtin
    // codes 0 and 1.
    const bool ok = padding == 1   ? (r.h == int64_t{i.h} * sh && r.w == int64_t{i.w} * sw)
                    : padding == 2 ? (r.h == int64_t{i.h - 1} * sh + f[1] && r.w == int64_t{i.w - 1} * sw + f[2])
                                   : false;
    if (!ok) refuse("output size does not follow from the padding and strides");
    // padMode 1 is not read: the kernel derives its padding from the sizes.
    const fx::nn::WindowParams w{sw, sh, 1, 0, f[1], f[2]};
    weightsAndBias(d, w, o, int64_t{f[0]} * f[1] * f[2] * f[3], f[0]);
  }

  void unary(OpCode code, const TfOperator& o) {
    OpDesc& d = emit(code, o, 1);
    // Element-wise operators keep the shape, so any difference is refused.
    if (!same(in(d), out(d))) refuse("input and output shapes differ");
  }

  void binary(OpCode code, const TfOperator& o) {
    OpDesc& d = emit(code, o, 2);
    // emit accepts two or more inputs; this refuses a third.
    if (o.inputs.size() != 2) refuse("expects two inputs");
    d.input2 = mapped(o.inputs[1], "its second input");
    // ADD and MUL may lack an options table, in which case no activation is fused.
    store(fx::nn::BinaryParams{o.options.valid() ? activation(o.options.scalar<int8_t>(kActField, 0)) : 0}, d);
    const TensorDesc& r = out(d);
    const TensorDesc perChannel{1, 1, 1, r.c};
    const TensorDesc& a = in(d);
    const TensorDesc& b = out_.tensors[static_cast<size_t>(d.input2)];
    // Each operand must equal the output or be a 1x1x1xC vector over its channels. For example,
    // 1x8x8x16 plus 1x1x1x16 gives 1x8x8x16. Two vectors that claim a larger output are refused by
    // the last test, since neither equals the output.
    const bool aOk = same(a, r) || same(a, perChannel), bOk = same(b, r) || same(b, perChannel);
    if (!aOk || !bOk || (!same(a, r) && !same(b, r) && !same(r, perChannel)))
      refuse("only equal shapes and per-channel vectors can be combined");
  }

  void meanOf(const TfOperator& o, OpDesc& d) {
    const TensorDesc& r = out(d);
    // The output must be 1x1x1xC with C taken from the input, that is, one mean per channel.
    if (r.h != 1 || r.w != 1 || r.c != in(d).c) refuse("output is not one value per channel");
    (void)o;
  }

  void mean(const TfOperator& o) {
    if (o.inputs.size() != 2) refuse("expects data and axes");
    std::vector<int64_t> axes = constInts(o.inputs[1], "axes", 4);
    const size_t rank = tensor(o.inputs[0]).shape.size();
    if (rank != 4) refuse("only 4-dimensional inputs are supported");
    for (int64_t& a : axes)
      if (a < 0) a += 4;
    std::sort(axes.begin(), axes.end());
    if (axes != std::vector<int64_t>{1, 2}) refuse("only the mean over rows and columns is supported");
    OpDesc& d = emit(OpCode::Mean, o, 1);
    meanOf(o, d);
  }

  void pool(bool isMax, const TfOperator& o) {
    const Table& p = options(o);
    const int32_t padding = p.scalar<int8_t>(pool_f::kPadding, 0);
    const int32_t sw = p.scalar<int32_t>(pool_f::kStrideW, 0), sh = p.scalar<int32_t>(pool_f::kStrideH, 0);
    const int32_t kw = p.scalar<int32_t>(pool_f::kFilterW, 0), kh = p.scalar<int32_t>(pool_f::kFilterH, 0);
    const int32_t act = activation(p.scalar<int8_t>(pool_f::kAct, 0));
    // The shapes are read before emit because they decide the record kind. A missing input or
    // output is passed as -1, which tensor() refuses.
    const TensorDesc i = shape4(o.inputs.empty() ? -1 : o.inputs[0], "its input");
    const TensorDesc r = shape4(o.outputs.empty() ? -1 : o.outputs[0], "its output");
    // An average over the whole picture into one value per channel is the
    // channel mean; its record keeps the pooling values in the slots Mean
    // does not read. A whole-picture window with SAME padding and a small
    // stride yields more than one value and stays an ordinary pooling.
    const bool global = !isMax && kh == i.h && kw == i.w && r.h == 1 && r.w == 1 && act == 0;
    OpDesc& d = emit(isMax ? OpCode::MaxPool : global ? OpCode::Mean : OpCode::AvgPool, o, 1);
    checkWindow(in(d), out(d), kh, kw, sh, sw, padding);
    store(fx::nn::WindowParams{sw, sh, padding, act, kh, kw}, d);
    if (global) meanOf(o, d);
  }

  void resize(bool nearest, const TfOperator& o) {
    const Table& p = options(o);
    OpDesc& d = emit(OpCode::Resize, o, 2);
    const TensorDesc& i = in(d);
    const TensorDesc& r = out(d);
    if (i.c != r.c || i.h < 1 || i.w < 1) refuse("input and output shapes do not match");
    const std::vector<int64_t> size = constInts(o.inputs[1], "size", 2);
    // The size tensor holds height then width, and these must equal the declared output size.
    if (size.size() != 2 || size[0] != r.h || size[1] != r.w) refuse("size does not match the output shape");
    if (nearest) {
      if (p.scalar<uint8_t>(nearest_f::kAlign, 0) || p.scalar<uint8_t>(nearest_f::kHalfPixel, 0))
        refuse("nearest-neighbour resizing with aligned corners or half-pixel centres is not supported");
      // The third field is 1 for nearest-neighbour and 0 for bilinear. Bilinear passes its two
      // flags through as 0 or 1.
      store(fx::nn::ResizeParams{0, 0, 1}, d);
    } else {
      store(fx::nn::ResizeParams{p.scalar<uint8_t>(bilinear_f::kAlign, 0) ? 1 : 0,
                                 p.scalar<uint8_t>(bilinear_f::kHalfPixel, 0) ? 1 : 0, 0},
            d);
    }
  }

  void pad(const TfOperator& o) {
    if (o.inputs.size() != 2) refuse("expects data and paddings");
    // Paddings are before/after pairs, one pair per dimension, so at most 8 values.
    const std::vector<int64_t> v = constInts(o.inputs[1], "paddings", 8);
    const size_t rank = tensor(o.inputs[0]).shape.size();
    if (rank > 4) refuse("input has more than 4 dimensions");
    if (v.size() != rank * 2) refuse("paddings do not match the input rank");
    int64_t p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // The pairs are right-aligned into NHWC. For a rank-2 input the two pairs land in p[4..7],
    // which pad width and channels.
    for (size_t k = 0; k < v.size(); ++k) p[(4 - rank) * 2 + k] = v[k];
    // Keeping every amount within 0..kMaxDim makes the int32 casts below exact.
    for (int64_t x : p)
      if (x < 0 || x > kMaxDim) refuse("padding amount out of range");
    if (p[0] || p[1]) refuse("padding the batch is not supported");
    OpDesc& d = emit(OpCode::Pad, o, 1);
    const TensorDesc& i = in(d);
    const TensorDesc& r = out(d);
    if (i.h + p[2] + p[3] != r.h || i.w + p[4] + p[5] != r.w || i.c + p[6] + p[7] != r.c)
      refuse("output shape is not the padded input shape");
    auto amount = [&](int k) { return static_cast<int32_t>(p[k]); };
    store(fx::nn::PadParams{amount(2), amount(3), amount(4), amount(5), amount(6), amount(7)}, d);
  }

  void reshape(const TfOperator& o) {
    OpDesc& d = emit(OpCode::Copy, o, 1);
    // Reshape becomes a plain copy because NHWC data keep their order; only the element counts
    // must agree.
    if (fx::nn::elementCount(in(d)) != fx::nn::elementCount(out(d))) refuse("element counts differ");
  }

  // Joins two table tensors along file axis `axis4` (of 4) into `outShape`,
  // writing the record; refuses what is not a channel join or a flat append.
  void join(OpDesc& d, const TensorDesc& r, int64_t axis4, int32_t axisField) const {
    const TensorDesc& a = in(d);
    const TensorDesc& b = out_.tensors[static_cast<size_t>(d.input2)];
    // Channel join example: 1x4x4x8 and 1x4x4x3 give 1x4x4x11.
    if (axis4 == 3) {
      if (a.h != b.h || a.w != b.w || r.h != a.h || r.w != a.w || r.c != int64_t{a.c} + b.c)
        refuse("shapes do not join along channels");
      store(fx::nn::ConcatParams{3}, d);
      return;
    }
    // Joining along any other axis is a flat append only when every axis
    // before it has size 1.
    const int32_t da[4] = {a.n, a.h, a.w, a.c}, db[4] = {b.n, b.h, b.w, b.c}, dr[4] = {r.n, r.h, r.w, r.c};
    for (int64_t k = 0; k < 4; ++k) {
      if (k < axis4 && (da[k] != 1 || db[k] != 1 || dr[k] != 1)) refuse("join is not a flat append");
      if (k > axis4 && (da[k] != dr[k] || db[k] != dr[k])) refuse("shapes do not join");
      if (k == axis4 && int64_t{da[k]} + db[k] != dr[k]) refuse("shapes do not join");
    }
    store(fx::nn::ConcatParams{axisField}, d);
  }

  // More than two inputs are joined two at a time, left to right, through
  // intermediate tensors; the values are only moved, so the result is the
  // same.
  void concat(const TfOperator& o) {
    const Table& p = options(o);
    if (o.inputs.size() < 2) refuse("needs at least two inputs");
    if (o.inputs.size() > 64) refuse("joins more than 64 inputs");
    if (activation(p.scalar<int8_t>(concat_f::kAct, 0)) != 0) refuse("fused activation is not supported");
    // The output's rank decides how a negative axis is read and where it lands among the four NHWC
    // slots. For example, rank 2 with axis -1 becomes axis 1, then axis4 3, a channel join. Rank 2
    // with axis 0 gives axis4 2, and the record stores the file's axis 0.
    const int64_t rank = static_cast<int64_t>(tensor(o.outputs.empty() ? -1 : o.outputs[0]).shape.size());
    int64_t axis = p.scalar<int32_t>(concat_f::kAxis, 0);
    if (axis < 0) axis += rank;
    if (axis < 0 || axis >= rank) refuse("axis out of range");
    const int64_t axis4 = axis + (4 - rank);
    const int32_t axisField = axis4 == 3 ? 3 : static_cast<int32_t>(axis);
    int32_t left = mapped(o.inputs[0], "its first input");
    // Example with inputs A, B and C: the loop writes A+B into a new table tensor, and the final
    // emit joins that tensor with C into the file's output. With two inputs the loop does not run.
    for (size_t k = 1; k + 1 < o.inputs.size(); ++k) {
      OpDesc d{};
      d.code = static_cast<int32_t>(OpCode::Concat);
      d.input = left;
      d.input2 = mapped(o.inputs[k], "an input");
      const TensorDesc& a = out_.tensors[static_cast<size_t>(d.input)];
      const TensorDesc& b = out_.tensors[static_cast<size_t>(d.input2)];
      int32_t dims[4] = {a.n, a.h, a.w, a.c};
      const int32_t bd[4] = {b.n, b.h, b.w, b.c};
      // Each intermediate joined size is checked against kMaxDim before it is added.
      if (int64_t{dims[axis4]} + bd[axis4] > kMaxDim) refuse("joined shape out of range");
      dims[axis4] += bd[axis4];
      const TensorDesc r{dims[0], dims[1], dims[2], dims[3]};
      // Intermediate tensors get no file id, so no other operator can read them.
      d.output = static_cast<int32_t>(out_.tensors.size());
      out_.tensors.push_back(r);
      join(d, r, axis4, axisField);
      out_.ops.push_back(d);
      left = d.output;
    }
    // A copy holding only the first and last inputs lets emit check the count and map the first
    // input, which must already exist. The running intermediate then replaces it.
    TfOperator last = o;
    last.inputs = {o.inputs[0], o.inputs.back()};
    OpDesc& d = emit(OpCode::Concat, last, 2);
    d.input = left;
    d.input2 = mapped(o.inputs.back(), "its last input");
    join(d, out(d), axis4, axisField);
  }

  void depthToSpace(const TfOperator& o) {
    const Table& p = options(o);
    const int32_t b = p.scalar<int32_t>(0, 0);  // DepthToSpaceOptions.block_size
    OpDesc& d = emit(OpCode::DepthToSpace, o, 1);
    if (tensor(o.inputs[0]).shape.size() != 4) refuse("only 4-dimensional inputs are supported");
    if (b < 2 || b > kMaxWindow) refuse("block size out of range");
    const TensorDesc& i = in(d);
    const TensorDesc& r = out(d);
    // Example: a 1x4x4x12 input with block size 2 must give 1x8x8x3.
    if (int64_t{i.h} * b != r.h || int64_t{i.w} * b != r.w || int64_t{r.c} * b * b != i.c)
      refuse("output shape does not follow from the input shape and block size");
    store(fx::nn::DepthToSpaceParams{b}, d);
  }

  void convertOp(const TfOperator& o) {
    // Each builtin maps to one lowering method. Among custom operators, only the one name tested
    // below is accepted.
    switch (o.builtin) {
      case op::kConv: return conv(o);
      case op::kDepthwise: return depthwise(o);
      case op::kHardSwish: return unary(OpCode::HardSwish, o);
      case op::kRelu: return unary(OpCode::Relu, o);
      case op::kRelu6: return unary(OpCode::Relu6, o);
      case op::kLogistic: return unary(OpCode::Sigmoid, o);
      case op::kAdd: return binary(OpCode::Add, o);
      case op::kMul: return binary(OpCode::Mul, o);
      case op::kMean: return mean(o);
      case op::kAveragePool: return pool(false, o);
      case op::kMaxPool: return pool(true, o);
      case op::kResizeBilinear: return resize(false, o);
      case op::kResizeNearest: return resize(true, o);
      case op::kPad: return pad(o);
      case op::kReshape: return reshape(o);
      case op::kConcat: return concat(o);
      case op::kDepthToSpace: return depthToSpace(o);
      case op::kCustom:
        if (o.custom == "Convolution2DTransposeBias") return transposeConv(o);
        refuse("unknown custom operator");
      default: refuse("unsupported operator");
    }
  }
};

}  // namespace

bool convertTflite(const uint8_t* data, size_t size, Tables& out, std::string& error,
                   const std::vector<std::string>& outputs) {
  // The tables are cleared here and again on every failure, so the caller never sees a partial
  // table.
  out = Tables{};
  try {
    const FlatFile file(data, size);
    // Any exception from parsing or from the conversion lands in the catch below.
    const TfModel model = parseTflite(file);
    Converter(model, size, out).run(outputs);
  } catch (const std::exception& e) {  // FormatError, Refusal, allocation
    error = e.what();
    out = Tables{};
    return false;
  }
  // The tables must be safe for the executor whatever the file said.
  const fx::ModelDesc desc = out.desc();
  std::string why;
  // This check runs on the finished tables, apart from the per-operator checks above. A failure
  // here clears the tables just as a refusal does.
  if (!fx::nn::checkModel(desc, why)) {
    error = "converted tables are inconsistent: " + why;
    out = Tables{};
    return false;
  }
  return true;
}

}  // namespace fxm
