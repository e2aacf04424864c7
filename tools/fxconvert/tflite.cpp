/*
 * Reads a TFLite FlatBuffer into plain TfModel records: the operator-code list first, then the
 * tensors, inputs, outputs and operators of the single subgraph, then the buffers of constant
 * data. The code list must be built before the operators, because each operator carries only an
 * index into it. Every vector length is checked against kMaxItems before anything is allocated,
 * and each count of copied entries is passed to FlatFile::charge before the copy. Buffer bytes are
 * not copied: each Bytes points into the file's memory, which must outlive the returned model.
 * Every fault is thrown as FormatError.
 */
#include "tools/fxconvert/tflite.h"

namespace fxm {
namespace {

// Field indices of the schema tables read here.
namespace model_f { constexpr int kOperatorCodes = 1, kSubgraphs = 2, kBuffers = 4; }
namespace opcode_f { constexpr int kDeprecatedCode = 0, kCustomCode = 1, kBuiltinCode = 3; }
namespace subgraph_f { constexpr int kTensors = 0, kInputs = 1, kOutputs = 2, kOperators = 3; }
namespace tensor_f { constexpr int kShape = 0, kType = 1, kBuffer = 2, kName = 3, kSparsity = 6; }
namespace sparsity_f { constexpr int kTraversalOrder = 0, kBlockMap = 1, kDimMetadata = 2; }
// DimensionMetadata; a union takes two slots, its type byte and its table.
namespace dim_f { constexpr int kFormat = 0, kDenseSize = 1, kSegmentsType = 2, kSegments = 3, kIndicesType = 4, kIndices = 5; }
namespace operator_f { constexpr int kOpcodeIndex = 0, kInputs = 1, kOutputs = 2, kOptions = 4, kCustomOptions = 5; }
namespace buffer_f { constexpr int kData = 0, kOffset = 1, kSize = 2; }

// Sanity limits: far above any network this engine runs, far below what
// could exhaust memory.
constexpr size_t kMaxItems = 1 << 20;

// Copies the vector of 4-byte ints at field `index`. The length check and charge both come before
// the allocation, so an oversized count throws before any memory is taken.
std::vector<int32_t> ints(const Table& t, int index, const char* what) {
  const Vec v = Vec::of(t, index, 4, what);
  if (v.size() > kMaxItems) throw FormatError(std::string("malformed file: too many entries in ") + what);
  t.file()->charge(v.size(), what);
  std::vector<int32_t> r(v.size());
  for (size_t i = 0; i < v.size(); ++i) r[i] = v.at<int32_t>(i);
  return r;
}

// A SparseIndexVector union: Int32Vector (1), Uint16Vector (2) or
// Uint8Vector (3), each a table holding one vector `values`.
std::vector<int32_t> indexVector(const Table& dim, int typeField, int valueField, const char* what) {
  // A missing type byte reads as 0, which falls outside 1..3 and is refused below, as is a missing
  // values table.
  const uint8_t type = dim.scalar<uint8_t>(typeField, 0);
  const Table t = dim.table(valueField, what);
  if (type < 1 || type > 3 || !t.valid())
    throw FormatError(std::string("malformed file: ") + what + " of a sparse dimension are missing");
  // The element width follows the union type: type 2 (Uint16Vector) gives 2 bytes, so five entries
  // span 10 bytes.
  const size_t width = type == 1 ? 4 : type == 2 ? 2 : 1;
  const Vec v = Vec::of(t, 0, width, what);
  if (v.size() > kMaxItems) throw FormatError(std::string("malformed file: too many entries in ") + what);
  t.file()->charge(v.size(), what);
  std::vector<int32_t> r(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    r[i] = type == 1 ? v.at<int32_t>(i) : type == 2 ? int32_t{v.at<uint16_t>(i)} : int32_t{v.at<uint8_t>(i)};
  return r;
}

// Only compressed (format 1) dimensions carry segments and indices; dense ones keep just
// denseSize, and their vectors stay empty.
TfSparsity sparsity(const Table& s) {
  TfSparsity r;
  r.traversalOrder = ints(s, sparsity_f::kTraversalOrder, "traversal order");
  r.blockMap = ints(s, sparsity_f::kBlockMap, "block map");
  const Vec dims = Vec::of(s, sparsity_f::kDimMetadata, 4, "dimension metadata");
  // At most 16 dimension records are accepted, which bounds this loop without a kMaxItems check.
  if (dims.size() > 16) throw FormatError("malformed file: too many sparse dimensions");
  for (size_t i = 0; i < dims.size(); ++i) {
    const Table d = dims.tableAt(i, "dimension metadata");
    TfDimension dim;
    const int8_t format = d.scalar<int8_t>(dim_f::kFormat, 0);
    // Format 0 is dense and 1 is compressed; any other byte is refused rather than read as either.
    if (format != 0 && format != 1) throw FormatError("malformed file: unknown sparse dimension format");
    dim.sparse = format == 1;
    dim.denseSize = d.scalar<int32_t>(dim_f::kDenseSize, 0);
    if (dim.sparse) {
      dim.segments = indexVector(d, dim_f::kSegmentsType, dim_f::kSegments, "array segments");
      dim.indices = indexVector(d, dim_f::kIndicesType, dim_f::kIndices, "array indices");
    }
    r.dims.push_back(std::move(dim));
  }
  return r;
}

}  // namespace

// Names only the builtin codes listed in op; any other code gives nullptr, so a caller printing
// the result must check it first.
const char* builtinName(int32_t code) {
  switch (code) {
    case op::kAdd: return "ADD";
    case op::kAveragePool: return "AVERAGE_POOL_2D";
    case op::kConcat: return "CONCATENATION";
    case op::kConv: return "CONV_2D";
    case op::kDepthwise: return "DEPTHWISE_CONV_2D";
    case op::kDepthToSpace: return "DEPTH_TO_SPACE";
    case op::kDequantize: return "DEQUANTIZE";
    case op::kLogistic: return "LOGISTIC";
    case op::kMaxPool: return "MAX_POOL_2D";
    case op::kMul: return "MUL";
    case op::kRelu: return "RELU";
    case op::kRelu6: return "RELU6";
    case op::kReshape: return "RESHAPE";
    case op::kResizeBilinear: return "RESIZE_BILINEAR";
    case op::kCustom: return "CUSTOM";
    case op::kPad: return "PAD";
    case op::kMean: return "MEAN";
    case op::kResizeNearest: return "RESIZE_NEAREST_NEIGHBOR";
    case op::kHardSwish: return "HARD_SWISH";
    case op::kDensify: return "DENSIFY";
    default: return nullptr;
  }
}

TfModel parseTflite(const FlatFile& file) {
  // The first four bytes hold the position of the root Model table.
  const uint32_t rootPos = file.read<uint32_t>(0, "root offset");
  const Table root(&file, rootPos, "model");
  TfModel m;

  const Vec codes = Vec::of(root, model_f::kOperatorCodes, 4, "operator codes");
  std::vector<std::pair<int32_t, std::string>> opcodes;
  for (size_t i = 0; i < codes.size(); ++i) {
    const Table c = codes.tableAt(i, "operator code");
    const int32_t deprecated = c.scalar<int8_t>(opcode_f::kDeprecatedCode, 0);
    // The larger of the two codes wins: builtin 0 with deprecated 3 gives 3, while a code above
    // 127 fits only in the builtin field.
    const int32_t builtin = c.scalar<int32_t>(opcode_f::kBuiltinCode, 0);
    const size_t customPos = c.target(opcode_f::kCustomCode, "custom code");
    // A zero position means the field is absent, and the operator code then has an empty custom
    // name.
    const std::string custom = customPos ? Vec(&file, customPos, 1, "custom code").str("custom code") : std::string();
    // Old files carry the code only in the deprecated byte.
    opcodes.emplace_back(builtin > deprecated ? builtin : deprecated, custom);
  }

  const Vec subgraphs = Vec::of(root, model_f::kSubgraphs, 4, "subgraphs");
  // Zero subgraphs are refused here as well as several.
  if (subgraphs.size() != 1)
    throw FormatError("the model has " + std::to_string(subgraphs.size()) + " subgraphs; exactly one is supported");
  const Table sg = subgraphs.tableAt(0, "subgraph");

  const Vec tensors = Vec::of(sg, subgraph_f::kTensors, 4, "tensors");
  // The count is checked before the loop, so a huge tensor vector fails before any tensor is read.
  if (tensors.size() > kMaxItems) throw FormatError("malformed file: too many tensors");
  for (size_t i = 0; i < tensors.size(); ++i) {
    const Table t = tensors.tableAt(i, "tensor");
    TfTensor d;
    d.shape = ints(t, tensor_f::kShape, "tensor shape");
    d.type = t.scalar<int8_t>(tensor_f::kType, 0);
    // The buffer index is stored as given; buffers are read last, so it is not checked against
    // them here.
    d.buffer = t.scalar<uint32_t>(tensor_f::kBuffer, 0);
    const size_t namePos = t.target(tensor_f::kName, "tensor name");
    if (namePos) d.name = Vec(&file, namePos, 1, "tensor name").str("tensor name");
    // Only a present sparsity table marks the tensor sparse; tensors without one keep an empty
    // TfSparsity.
    const Table sp = t.table(tensor_f::kSparsity, "sparsity");
    if (sp.valid()) {
      d.sparse = true;
      d.sparsity = sparsity(sp);
    }
    m.tensors.push_back(std::move(d));
  }
  m.inputs = ints(sg, subgraph_f::kInputs, "subgraph inputs");
  m.outputs = ints(sg, subgraph_f::kOutputs, "subgraph outputs");

  const Vec ops = Vec::of(sg, subgraph_f::kOperators, 4, "operators");
  if (ops.size() > kMaxItems) throw FormatError("malformed file: too many operators");
  for (size_t i = 0; i < ops.size(); ++i) {
    const Table t = ops.tableAt(i, "operator");
    TfOperator o;
    const uint32_t index = t.scalar<uint32_t>(operator_f::kOpcodeIndex, 0);
    // An index past the list is refused with both numbers: index 5 with 3 codes reads "names
    // operator code 5 of 3".
    if (index >= opcodes.size())
      throw FormatError("malformed file: operator " + std::to_string(i) + " names operator code " +
                        std::to_string(index) + " of " + std::to_string(opcodes.size()));
    o.builtin = opcodes[index].first;
    // Every operator gets its own copy of the code's name.
    file.charge(opcodes[index].second.size(), "custom code");
    o.custom = opcodes[index].second;
    o.inputs = ints(t, operator_f::kInputs, "operator inputs");
    o.outputs = ints(t, operator_f::kOutputs, "operator outputs");
    // The options stay an undecoded Table view, which is invalid when the field is absent.
    o.options = t.table(operator_f::kOptions, "operator options");
    const Vec custom = Vec::of(t, operator_f::kCustomOptions, 1, "custom options");
    // Custom option bytes are charged by count and then copied one byte at a time.
    file.charge(custom.size(), "custom options");
    for (size_t k = 0; k < custom.size(); ++k) o.customOptions.push_back(custom.at<uint8_t>(k));
    m.operators.push_back(std::move(o));
  }

  const Vec buffers = Vec::of(root, model_f::kBuffers, 4, "buffers");
  if (buffers.size() > kMaxItems) throw FormatError("malformed file: too many buffers");
  for (size_t i = 0; i < buffers.size(); ++i) {
    const Table b = buffers.tableAt(i, "buffer");
    Bytes bytes;
    const Vec data = Vec::of(b, buffer_f::kData, 1, "buffer data");
    // Inline data takes precedence; only an empty inline vector falls back to the offset and size
    // fields.
    if (data.size()) {
      bytes = Bytes{file.data() + data.pos(0), data.size()};
    } else {
      // Large files keep tensor data after the FlatBuffer, addressed from
      // the start of the file.
      const uint64_t offset = b.scalar<uint64_t>(buffer_f::kOffset, 0);
      const uint64_t size = b.scalar<uint64_t>(buffer_f::kSize, 0);
      // An offset of 0 or 1, or a zero size, leaves the buffer empty.
      if (offset > 1 && size > 0) {
        // Offset is checked first, so file.size() - offset cannot wrap. For example, offset 100
        // and size 50 in a 120-byte file give 50 > 20 and throw.
        if (offset > file.size() || size > file.size() - offset)
          throw FormatError("truncated or malformed file: buffer " + std::to_string(i) + " lies outside the file");
        bytes = Bytes{file.data() + offset, static_cast<size_t>(size)};
      }
    }
    // Every buffer is pushed, empty or not, so a tensor's buffer number still indexes the right
    // entry.
    m.buffers.push_back(bytes);
  }
  return m;
}

}  // namespace fxm
