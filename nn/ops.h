// The op table: what the engine knows about each op kind, in one place.
// Adding an op kind means one row here and its own kernel files (nn/ref/,
// and nn/vec/ when it has a vector form).
#pragma once
#include <cstdint>

#include "nn/kernel.h"
#include "nn/model.h"
#include "nn/prepared_op.h"

namespace fx::nn {

// The shapes an op sees; in2 is the first input's for one-input ops.
struct OpShapes {
  TensorDesc in, in2, out;
};

// nullptr when the table can run the op without reading or writing outside
// a buffer; otherwise what is wrong. weightCount: words in the weight table.
using CheckFn = const char* (*)(const OpDesc& op, const OpShapes& s, int32_t weightCount);
// Fills p.weights and p.bias from the weight table; may throw
// std::length_error or std::bad_alloc.
using PrepareFn = void (*)(const OpShapes& s, const uint16_t* weights, PreparedOp& p);
// Multiply-adds of one run, every kernel tap counted.
using WorkFn = int64_t (*)(const OpDesc& op, const OpShapes& s);

struct OpInfo {
  OpCode code;
  const char* name;
  int32_t inputs;       // 1, or 2 when input2 is read
  CheckFn check;        // null: nothing to check beyond the tensor ids
  PrepareFn prepare;    // null: no weights
  KernelFn reference;   // null: the op does nothing
  WorkFn multiplyAdds;  // null: no multiply-adds worth counting
};

// The row of an op code, or nullptr for a code outside 0..kOpCodeCount-1
// (which, like None, does nothing).
const OpInfo* opInfo(int32_t code);

}  // namespace fx::nn
