// The parts of a TFLite model file the converter reads, lifted out of the
// FlatBuffer with every access bounds-checked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fxconvert/flatbuf.h"

namespace fxm {

enum TensorType : int8_t { kFloat32 = 0, kFloat16 = 1, kInt32 = 2, kInt64 = 4 };

// One dimension of a sparse tensor's storage, in traversal order: dense
// (every index 0 .. denseSize-1) or compressed (for each position of the
// levels before it, the indices segments[p] .. segments[p+1]-1 of `indices`).
struct TfDimension {
  bool sparse = false;
  int32_t denseSize = 0;
  std::vector<int32_t> segments, indices;
};

// How a sparse constant tensor's values are stored: the dimensions of the
// tensor, then one per block dimension, visited in traversalOrder; blockMap
// names the tensor dimension each block dimension splits.
struct TfSparsity {
  std::vector<int32_t> traversalOrder, blockMap;
  std::vector<TfDimension> dims;  // in traversal order
};

struct TfTensor {
  std::vector<int32_t> shape;
  int8_t type = 0;
  uint32_t buffer = 0;
  std::string name;
  bool sparse = false;
  TfSparsity sparsity;
};

struct TfOperator {
  int32_t builtin = 0;        // builtin operator code
  std::string custom;         // custom code name when builtin is CUSTOM
  std::vector<int32_t> inputs, outputs;
  Table options;              // builtin options table (may be invalid)
  std::vector<uint8_t> customOptions;
};

struct Bytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct TfModel {
  std::vector<TfTensor> tensors;
  std::vector<TfOperator> operators;
  std::vector<int32_t> inputs, outputs;
  std::vector<Bytes> buffers;
};

// Parses the first (and only) subgraph. Throws FormatError.
TfModel parseTflite(const FlatFile& file);

const char* builtinName(int32_t code);

namespace op {
constexpr int32_t kAdd = 0, kAveragePool = 1, kConcat = 2, kConv = 3, kDepthwise = 4, kDepthToSpace = 5,
                  kDequantize = 6,
                  kLogistic = 14, kMaxPool = 17, kMul = 18, kRelu = 19, kRelu6 = 21, kReshape = 22,
                  kResizeBilinear = 23, kCustom = 32, kPad = 34, kMean = 40, kResizeNearest = 97,
                  kHardSwish = 117, kDensify = 124;
}

}  // namespace fxm
