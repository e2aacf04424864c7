// Typed views of the op record's slots, one per op kind. The record keeps its
// twelve int32 slots; several kinds reuse slots under their own names, so the
// converter writes and the engine reads them only through these views.
//
// Free static functions rather than members: the kernel builds for different
// instruction sets include this header and must not share inline code.
#pragma once
#include <cstdint>

#include "nn/model.h"

namespace fx::nn {

// Kernel window of the convolutions and pooling. TransposeConv reads neither
// padMode nor activation.
struct WindowParams {
  int32_t strideW = 0, strideH = 0;
  int32_t padMode = 0;     // 0: implicit padding; anything else: none
  int32_t activation = 0;  // 0 none, 1 relu, 2 relu6, other: none
  int32_t kernelH = 0, kernelW = 0;
};

// Conv2D, DepthwiseConv2D, TransposeConv.
struct ConvParams {
  WindowParams window;
  int32_t weightOffset = 0;  // in 16-bit words
  int32_t biasOffset = -1;   // -1: no bias
};

// Add, Mul.
struct BinaryParams {
  int32_t activation = 0;
};

// Resize. nearest 1: nearest neighbour; any other value: bilinear.
struct ResizeParams {
  int32_t alignCorners = 0, halfPixel = 0, nearest = 0;
};

// Pad. Bottom, right and back are carried for readers of the table; the
// output shape decides them.
struct PadParams {
  int32_t top = 0, bottom = 0, left = 0, right = 0, front = 0, back = 0;
};

// Concat. axis 3 joins along channels; anything else appends flat.
struct ConcatParams {
  int32_t axis = 0;
};

// DepthToSpace: output (y*b + dy, x*b + dx, c) is input (y, x, (dy*b + dx)*C + c).
struct DepthToSpaceParams {
  int32_t blockSize = 0;
};

static inline WindowParams windowParams(const OpDesc& d) {
  return {d.strideW, d.strideH, d.padMode, d.activation, d.kernelH, d.kernelW};
}
static inline ConvParams convParams(const OpDesc& d) { return {windowParams(d), d.weightOffset, d.biasOffset}; }
static inline BinaryParams binaryParams(const OpDesc& d) { return {d.activation}; }
static inline ResizeParams resizeParams(const OpDesc& d) { return {d.strideW, d.strideH, d.padMode}; }
static inline PadParams padParams(const OpDesc& d) {
  return {d.strideW, d.strideH, d.padMode, d.activation, d.weightOffset, d.biasOffset};
}
static inline ConcatParams concatParams(const OpDesc& d) { return {d.strideW}; }
static inline DepthToSpaceParams depthToSpaceParams(const OpDesc& d) { return {d.strideW}; }

static inline void store(const WindowParams& p, OpDesc& d) {
  d.strideW = p.strideW;
  d.strideH = p.strideH;
  d.padMode = p.padMode;
  d.activation = p.activation;
  d.kernelH = p.kernelH;
  d.kernelW = p.kernelW;
}
static inline void store(const ConvParams& p, OpDesc& d) {
  store(p.window, d);
  d.weightOffset = p.weightOffset;
  d.biasOffset = p.biasOffset;
}
static inline void store(const BinaryParams& p, OpDesc& d) { d.activation = p.activation; }
static inline void store(const ResizeParams& p, OpDesc& d) {
  d.strideW = p.alignCorners;
  d.strideH = p.halfPixel;
  d.padMode = p.nearest;
}
static inline void store(const PadParams& p, OpDesc& d) {
  d.strideW = p.top;
  d.strideH = p.bottom;
  d.padMode = p.left;
  d.activation = p.right;
  d.weightOffset = p.front;
  d.biasOffset = p.back;
}
static inline void store(const ConcatParams& p, OpDesc& d) { d.strideW = p.axis; }
static inline void store(const DepthToSpaceParams& p, OpDesc& d) { d.strideW = p.blockSize; }

}  // namespace fx::nn
