// Constant model tables: shapes, operations in execution order, and one flat
// table of half-precision weights. The carried networks are generated at
// build time into fx_models (models/) and linked as constant data by what
// runs them; nothing is read from files at run time. The Phone LCD plugin
// links none.
#pragma once
#include <cstdint>

namespace fx {

// NHWC tensor shape; element (y, x, ch) of batch 0 lies at (y*w + x)*c + ch.
struct TensorDesc {
  int32_t n, h, w, c;
};

enum class OpCode : int32_t {
  None = 0,
  Conv2D = 1,
  DepthwiseConv2D = 2,
  HardSwish = 3,
  Relu = 4,
  Relu6 = 5,
  Sigmoid = 6,
  Add = 7,
  Mul = 8,
  Mean = 9,
  AvgPool = 10,
  MaxPool = 11,
  Resize = 12,
  Pad = 13,
  Copy = 14,
  Concat = 15,
  TransposeConv = 16,
  DepthToSpace = 17,
};

// Twelve int32 slots, named here as the convolutions read them. Other op
// kinds read some slots under names of their own: nn/op_params.h has one
// typed view per kind, which the converter writes and the engine reads.
struct OpDesc {
  int32_t code;
  int32_t input;
  int32_t input2;  // -1 when the op has one input
  int32_t output;
  int32_t strideW;
  int32_t strideH;
  int32_t padMode;     // 0: implicit padding; anything else: none
  int32_t activation;  // 0 none, 1 relu, 2 relu6, other: none
  int32_t weightOffset;
  int32_t biasOffset;  // -1: no bias
  int32_t kernelH;
  int32_t kernelW;
};
static_assert(sizeof(TensorDesc) == 16 && sizeof(OpDesc) == 48);

struct ModelDesc {
  const TensorDesc* tensors;
  int32_t tensorCount;
  const OpDesc* ops;
  int32_t opCount;
  const uint16_t* weights;
  int32_t weightCount;  // descriptive; the executor never reads it
  int32_t inputId;
  int32_t outputId;
  int32_t outputId2;  // -1 with one output
  int32_t outputCount;  // 1 .. kMaxOutputs
  // Every output in order (outputCount ids, the first two repeating outputId
  // and outputId2) and the name each had in the source file. Both may be null
  // for a model of one or two outputs.
  const int32_t* outputIds;
  const char* const* outputNames;
};

constexpr int32_t kMaxOutputs = 8;

}  // namespace fx
