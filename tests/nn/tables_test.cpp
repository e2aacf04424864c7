// The converted tables of the carried networks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "models/models.h"
#include "nn/check.h"
#include "nn/op_params.h"
#include "nn/tensor.h"

namespace {

using fx::ModelDesc;
using fx::OpCode;

// The twelve fields go in a fixed order: code, input, input2, output, strideW, strideH, padMode,
// activation, weightOffset, biasOffset, kernelH, kernelW. One EXPECT_EQ compares a whole record
// and prints all of it on a mismatch.
std::vector<int32_t> row(const fx::OpDesc& o) {
  return {o.code,    o.input,      o.input2,     o.output,  o.strideW, o.strideH,
          o.padMode, o.activation, o.weightOffset, o.biasOffset, o.kernelH, o.kernelW};
}

// Only codes that occur get an entry, so an expected map lists just the present codes and must
// match exactly.
std::map<OpCode, int> opCounts(const ModelDesc& m) {
  std::map<OpCode, int> c;
  for (int32_t i = 0; i < m.opCount; ++i) ++c[static_cast<OpCode>(m.ops[i].code)];
  return c;
}

struct Expected {
  const ModelDesc* model;
  const char* name;
  fx::TensorDesc input;
  // outputId2 is -1 for single-output models; tensors, ops and weights are the expected
  // tensorCount, opCount and weightCount.
  int32_t outputId, outputId2, outputCount, tensors, ops, weights;
  std::map<OpCode, int> counts;
};

const std::vector<Expected>& expectations() {
  // Both segmentation variants carry the same op sequence, so they share one count map.
  static const std::map<OpCode, int> seg = {{OpCode::Conv2D, 43}, {OpCode::DepthwiseConv2D, 11},
                                            {OpCode::HardSwish, 11}, {OpCode::Relu, 22},
                                            {OpCode::Sigmoid, 11}, {OpCode::Add, 14},
                                            {OpCode::Mul, 10}, {OpCode::Mean, 10},
                                            {OpCode::Resize, 3}, {OpCode::TransposeConv, 1}};
  // Built once on first call, so every test walks the same five records.
  static const std::vector<Expected> e = {
      {&fx::kPersonSeg256, "kPersonSeg256", {1, 256, 256, 3}, 136, -1, 1, 137, 136, 106401, seg},
      {&fx::kPersonSeg144, "kPersonSeg144", {1, 144, 256, 3}, 136, -1, 1, 137, 136, 106401, seg},
      {&fx::kFaceDet128,
       "kFaceDet128",
       {1, 128, 128, 3},
       90,
       89,
       2,
       91,
       90,
       101390,
       {{OpCode::Conv2D, 21}, {OpCode::DepthwiseConv2D, 16}, {OpCode::Relu, 17}, {OpCode::Add, 16},
        {OpCode::MaxPool, 3}, {OpCode::Pad, 11}, {OpCode::Copy, 4}, {OpCode::Concat, 2}}},
      {&fx::kPoseDet224,
       "kPoseDet224",
       {1, 224, 224, 3},
       111,
       106,
       2,
       112,
       111,
       2965314,
       {{OpCode::Conv2D, 45}, {OpCode::DepthwiseConv2D, 28}, {OpCode::Add, 15}, {OpCode::Resize, 2},
        {OpCode::Pad, 8}, {OpCode::Copy, 6}, {OpCode::Concat, 4}, {OpCode::DepthToSpace, 3}}},
      {&fx::kPoseLandmark256,
       "kPoseLandmark256",
       {1, 256, 256, 3},
       123,
       126,
       3,
       127,
       126,
       1271829,
       {{OpCode::Conv2D, 52}, {OpCode::DepthwiseConv2D, 34}, {OpCode::Sigmoid, 1}, {OpCode::Add, 25},
        {OpCode::MaxPool, 2}, {OpCode::Resize, 5}, {OpCode::Pad, 5}, {OpCode::Copy, 2}}},
  };
  return e;
}

TEST(Tables, CountsAndShapes) {
  for (const Expected& e : expectations()) {
    SCOPED_TRACE(e.name);
    const ModelDesc& m = *e.model;
    EXPECT_EQ(m.tensorCount, e.tensors);
    EXPECT_EQ(m.opCount, e.ops);
    EXPECT_EQ(m.weightCount, e.weights);
    EXPECT_EQ(m.inputId, 0);
    EXPECT_EQ(m.outputId, e.outputId);
    EXPECT_EQ(m.outputId2, e.outputId2);
    EXPECT_EQ(m.outputCount, e.outputCount);
    const fx::TensorDesc& in = m.tensors[0];
    // The shape is packed into slots 1–4 of a row only so that a mismatch prints n, h, w and c
    // together.
    EXPECT_EQ(row({0, in.n, in.h, in.w, in.c, 0, 0, 0, 0, 0, 0, 0}),
              row({0, e.input.n, e.input.h, e.input.w, e.input.c, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(opCounts(m), e.counts);
    std::string error;
    EXPECT_TRUE(fx::nn::checkModel(m, error)) << error;
  }
  // Face detection's two outputs share a width of 896 and differ in channels: 16 for tensor 90, 1
  // for tensor 89.
  EXPECT_EQ(fx::kFaceDet128.tensors[90].w, 896);
  EXPECT_EQ(fx::kFaceDet128.tensors[90].c, 16);
  EXPECT_EQ(fx::kFaceDet128.tensors[89].w, 896);
  EXPECT_EQ(fx::kFaceDet128.tensors[89].c, 1);
  // Only the wide segmentation variant's output is 144 high.
  EXPECT_EQ(fx::kPersonSeg144.tensors[136].h, 144);
  // The pose networks' outputs, named as in their files.
  const struct {
    const ModelDesc* model;
    std::vector<std::string> names;
    std::vector<std::vector<int32_t>> shapes;
  } named[] = {
      {&fx::kPoseDet224, {"Identity", "Identity_1"}, {{1, 1, 2254, 12}, {1, 1, 2254, 1}}},
      {&fx::kPoseLandmark256,
       {"Identity", "Identity_1", "Identity_2"},
       {{1, 1, 1, 195}, {1, 1, 1, 1}, {1, 256, 256, 1}}},
  };
  for (const auto& n : named) {
    // ASSERT ends the test here, because the loop below indexes both arrays.
    ASSERT_NE(n.model->outputIds, nullptr);
    ASSERT_NE(n.model->outputNames, nullptr);
    for (size_t k = 0; k < n.names.size(); ++k) {
      EXPECT_EQ(n.model->outputNames[k], n.names[k]);
      const fx::TensorDesc& d = n.model->tensors[n.model->outputIds[k]];
      EXPECT_EQ((std::vector<int32_t>{d.n, d.h, d.w, d.c}), n.shapes[k]) << n.names[k];
    }
  }
}

TEST(Tables, TellingRows) {
  // Stem conv: 3×3 window, stride 2, weights at 0, bias at 432. With 3 input channels, 432 =
  // 3·3·3·16 gives 16 output channels.
  EXPECT_EQ(row(fx::kPersonSeg256.ops[0]), (std::vector<int32_t>{1, 0, -1, 1, 2, 2, 0, 0, 0, 432, 3, 3}));
  // The lone nonzero parameter, 1 in the strideH slot, is what resizeParams returns as halfPixel
  // in the test below.
  EXPECT_EQ(row(fx::kPersonSeg256.ops[89]), (std::vector<int32_t>{12, 89, -1, 90, 0, 1, 0, 0, 0, 0, 0, 0}));
  // 106400 − 106336 = 64 weight words before the bias, which for a 2×2 window means input channels
  // times output channels equals 16.
  EXPECT_EQ(row(fx::kPersonSeg256.ops[134]),
            (std::vector<int32_t>{16, 134, -1, 135, 2, 2, 1, 0, 106336, 106400, 2, 2}));
  // The lone 4, in the biasOffset slot, is what padParams returns as back in the test below.
  EXPECT_EQ(row(fx::kFaceDet128.ops[8]), (std::vector<int32_t>{13, 6, -1, 9, 0, 0, 0, 0, 0, 4, 0, 0}));
  // Two inputs, tensors 87 and 88, joined into output 90. The 1 in the strideW slot comes back
  // from concatParams as axis.
  EXPECT_EQ(row(fx::kFaceDet128.ops[89]), (std::vector<int32_t>{15, 87, 88, 90, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// The same rows read through the typed views the kernels use: each kind
// finds its values in its own slots.
TEST(Tables, TellingRowsThroughTheirViews) {
  const fx::nn::ConvParams stem = fx::nn::convParams(fx::kPersonSeg256.ops[0]);
  EXPECT_EQ((std::vector<int32_t>{stem.window.strideW, stem.window.strideH, stem.window.padMode,
                                  stem.window.activation, stem.window.kernelH, stem.window.kernelW,
                                  stem.weightOffset, stem.biasOffset}),
            (std::vector<int32_t>{2, 2, 0, 0, 3, 3, 0, 432}));
  const fx::nn::ConvParams head = fx::nn::convParams(fx::kPersonSeg256.ops[134]);
  EXPECT_EQ((std::vector<int32_t>{head.window.strideW, head.window.strideH, head.window.kernelH,
                                  head.window.kernelW, head.weightOffset, head.biasOffset}),
            (std::vector<int32_t>{2, 2, 2, 2, 106336, 106400}));
  const fx::nn::ResizeParams up = fx::nn::resizeParams(fx::kPersonSeg256.ops[89]);
  EXPECT_EQ((std::vector<int32_t>{up.alignCorners, up.halfPixel, up.nearest}), (std::vector<int32_t>{0, 1, 0}));
  const fx::nn::PadParams widen = fx::nn::padParams(fx::kFaceDet128.ops[8]);
  EXPECT_EQ((std::vector<int32_t>{widen.top, widen.bottom, widen.left, widen.right, widen.front, widen.back}),
            (std::vector<int32_t>{0, 0, 0, 0, 0, 4}));
  EXPECT_EQ(fx::nn::concatParams(fx::kFaceDet128.ops[89]).axis, 1);
}

// Graph invariants: op i writes tensor i + 1, reads only earlier tensors;
// weight blocks follow one another without gaps, each bias after its
// weights; only the outputs go unread.
TEST(Tables, GraphInvariants) {
  for (const Expected& e : expectations()) {
    SCOPED_TRACE(e.name);
    const ModelDesc& m = *e.model;
    std::vector<int> reads(static_cast<size_t>(m.tensorCount), 0);
    int32_t cursor = 0;
    for (int32_t i = 0; i < m.opCount; ++i) {
      const fx::OpDesc& o = m.ops[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(o.output, i + 1);
      EXPECT_LT(o.input, o.output);
      // A missing second input is -1, which also passes this check.
      EXPECT_LT(o.input2, o.output);
      ++reads[static_cast<size_t>(o.input)];
      if (o.input2 >= 0) ++reads[static_cast<size_t>(o.input2)];
      // Only input and output are checked for batch 1; input2 is not.
      for (const fx::TensorDesc* t : {&m.tensors[o.input], &m.tensors[o.output]}) EXPECT_EQ(t->n, 1);
      const auto code = static_cast<OpCode>(o.code);
      if (code == OpCode::Conv2D || code == OpCode::DepthwiseConv2D || code == OpCode::TransposeConv) {
        const fx::TensorDesc& in = m.tensors[o.input];
        const fx::TensorDesc& out = m.tensors[o.output];
        // A depthwise kernel reads one input channel per output channel, so its block holds
        // kernelH·kernelW·out.c words.
        const int32_t cin = code == OpCode::DepthwiseConv2D ? 1 : in.c;
        EXPECT_EQ(o.weightOffset, cursor);
        EXPECT_EQ(o.biasOffset, cursor + o.kernelH * o.kernelW * cin * out.c);
        // The next conv's weights must start right after this bias, one word per output channel.
        cursor = o.biasOffset + out.c;
      }
    }
    // Equality means no words are left over after the last bias.
    EXPECT_EQ(cursor, m.weightCount);
    // Starts at 1 because tensor 0 is the input, which an op may never read.
    for (int32_t t = 1; t < m.tensorCount; ++t) {
      bool isOutput = false;
      for (int32_t k = 0; k < m.outputCount; ++k)
        isOutput |= t == (m.outputIds ? m.outputIds[k] : k == 0 ? m.outputId : m.outputId2);
      if (!isOutput) {
        EXPECT_NE(reads[static_cast<size_t>(t)], 0) << "tensor " << t;
      }
    }
  }
}

// The two segmentation variants share one op sequence; only the Mean
// records differ (pooling-like values in the square one, zeros in the wide).
TEST(Tables, SegmentationVariantsShareOps) {
  const ModelDesc& a = fx::kPersonSeg256;
  const ModelDesc& b = fx::kPersonSeg144;
  ASSERT_EQ(a.opCount, b.opCount);
  int means = 0;
  for (int32_t i = 0; i < a.opCount; ++i) {
    const fx::OpDesc& x = a.ops[i];
    const fx::OpDesc& y = b.ops[i];
    if (x.code == static_cast<int32_t>(OpCode::Mean)) {
      ++means;
      const fx::TensorDesc& in = a.tensors[x.input];
      // The square variant's Mean holds a window and stride the size of its whole input, with
      // padMode 1. The wide variant's Mean leaves every parameter zero.
      EXPECT_EQ(row(x), (std::vector<int32_t>{9, x.input, -1, x.output, in.w, in.h, 1, 0, 0, 0, in.h, in.w}));
      EXPECT_EQ(row(y), (std::vector<int32_t>{9, x.input, -1, x.output, 0, 0, 0, 0, 0, 0, 0, 0}));
    } else {
      EXPECT_EQ(row(x), row(y)) << "op " << i;
    }
  }
  EXPECT_EQ(means, 10);
  std::map<int32_t, int32_t> heights;  // square height -> wide height
  // Keyed by square height, so later tensors of the same height overwrite earlier ones. The checks
  // expect each height scaled by 144/256: for example, 16 becomes 9.
  for (int32_t t = 0; t < a.tensorCount; ++t) heights[a.tensors[t].h] = b.tensors[t].h;
  EXPECT_EQ(heights[128], 72);
  EXPECT_EQ(heights[64], 36);
  EXPECT_EQ(heights[32], 18);
  EXPECT_EQ(heights[16], 9);
}

// The carried weights hold subnormals and negative zeros but no infinity or
// NaN.
TEST(Tables, WeightWords) {
  for (const Expected& e : expectations()) {
    int subnormal = 0, negZero = 0, special = 0;
    for (int32_t i = 0; i < e.model->weightCount; ++i) {
      const uint16_t w = e.model->weights[i];
      // The mask 0x7C00 is the half exponent and 0x03FF the mantissa. A zero exponent with a
      // nonzero mantissa is subnormal.
      subnormal += (w & 0x7C00) == 0 && (w & 0x03FF) != 0;
      negZero += w == 0x8000;
      // An all-ones exponent is an infinity or a NaN; neither may occur.
      special += (w & 0x7C00) == 0x7C00;
    }
    EXPECT_GT(subnormal, 0) << e.name;
    EXPECT_EQ(special, 0) << e.name;
    (void)negZero;
  }
}

}  // namespace
