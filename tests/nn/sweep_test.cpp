// Activations, and Adds after them, written in their producer's sweep:
// every tensor, the producer's own and the followers', holds after run what
// the plain definitions give op by op; the followers are written by the
// producer on the vector builds; and the places where writing early would be
// wrong are left to the follower itself.
#include <gtest/gtest.h>

#include <cstring>

#include "models/models.h"
#include "nn/net.h"
#include "nn_test_util.h"

namespace {

using fx::OpCode;

struct SweepGraph {
  fxtest::Graph g;
  // (producer step, follower tensor) pairs the vector builds write in one sweep.
  std::vector<std::pair<size_t, int32_t>> fused;
};

SweepGraph sweepGraph() {
  SweepGraph s;
  fxtest::Graph& g = s.g;
  std::mt19937 rng(21);
  auto conv = [&](OpCode code, int32_t in, int32_t out, int k, int stride, int cin, int cout) -> fx::OpDesc& {
    fx::OpDesc& d = g.op(code, in, out);
    d.kernelH = d.kernelW = k;
    d.strideH = d.strideW = stride;
    const int perOut = code == OpCode::DepthwiseConv2D ? 1 : cin;
    d.weightOffset = g.addWords(fxtest::randomValues(rng, static_cast<size_t>(k * k * perOut * cout)));
    d.biasOffset = g.addWords(fxtest::randomValues(rng, static_cast<size_t>(cout)));
    return d;
  };
  g.tensor(10, 13, 8);                     // 0: input
  const int32_t c1 = g.tensor(10, 13, 40);  // conv 3x3 (two and a half vectors of channels on AVX-512)
  const int32_t r1 = g.tensor(10, 13, 40);  // relu
  const int32_t d2 = g.tensor(5, 7, 40);    // depthwise, stride 2
  const int32_t m2 = g.tensor(1, 1, 40);    // mean of r1, between the depthwise and its activation
  const int32_t h2 = g.tensor(5, 7, 40);    // hard-swish of d2
  const int32_t p3 = g.tensor(5, 7, 40);    // pointwise conv
  const int32_t a3 = g.tensor(5, 7, 40);    // p3 + d2
  const int32_t r3 = g.tensor(5, 7, 40);    // relu6
  const int32_t t4 = g.tensor(10, 14, 3);   // transpose conv 2x2, stride 2
  const int32_t s4 = g.tensor(10, 14, 3);   // sigmoid
  const int32_t c5 = g.tensor(10, 14, 3);   // conv 1x1
  const int32_t w5 = g.tensor(10, 14, 3);   // written by relu6 of s4 between c5 and relu of c5
  const int32_t c6 = g.tensor(10, 14, 3);   // conv 1x1 of w5
  const int32_t a6 = g.tensor(10, 14, 3);   // c6 + x6, x6 read before its relu runs
  const int32_t x6 = g.tensor(10, 14, 3);   // relu of c6
  const int32_t t7 = g.tensor(10, 14, 1);   // transpose conv 2x2, stride 2, one channel
  const int32_t s7 = g.tensor(10, 14, 1);   // sigmoid
  const int32_t t8 = g.tensor(10, 14, 3);   // conv 1x1 of s4
  const int32_t a8 = g.tensor(10, 14, 3);   // t8 + c5: written by the conv
  const int32_t d9 = g.tensor(10, 14, 3);   // depthwise 3x3 of a8
  const int32_t r9 = g.tensor(10, 14, 3);   // relu of d9
  const int32_t a9 = g.tensor(10, 14, 3);   // a8 + r9: the depthwise's input plus its activation
  const int32_t e10 = g.tensor(1, 1, 3);    // mean of a9
  const int32_t u10 = g.tensor(10, 14, 3);  // a9 * e10, one value per channel
  const int32_t a10 = g.tensor(10, 14, 3);  // u10 + d9: written by the Mul
  const int32_t c11 = g.tensor(10, 14, 3);  // conv 1x1 of a10
  const int32_t o11 = g.tensor(10, 14, 3);  // relu6 of a9, written between c11 and the Add reading it
  const int32_t a11 = g.tensor(10, 14, 3);  // c11 + o11
  conv(OpCode::Conv2D, 0, c1, 3, 1, 8, 40);
  g.op(OpCode::Relu, c1, r1);
  s.fused.push_back({0, r1});
  conv(OpCode::DepthwiseConv2D, r1, d2, 3, 2, 40, 40);
  g.op(OpCode::Mean, r1, m2);
  g.op(OpCode::HardSwish, d2, h2);
  s.fused.push_back({2, h2});
  conv(OpCode::Conv2D, h2, p3, 1, 1, 40, 40);
  g.op(OpCode::Add, p3, a3).input2 = d2;
  g.op(OpCode::Relu6, a3, r3);
  s.fused.push_back({6, r3});
  conv(OpCode::TransposeConv, r3, t4, 2, 2, 40, 3);
  g.op(OpCode::Sigmoid, t4, s4);
  s.fused.push_back({8, s4});
  conv(OpCode::Conv2D, s4, c5, 1, 1, 3, 3);
  g.op(OpCode::Relu6, s4, w5);  // writes the activation's tensor in between
  g.op(OpCode::Relu, c5, w5);
  conv(OpCode::Conv2D, w5, c6, 1, 1, 3, 3);
  g.op(OpCode::Add, c6, a6).input2 = x6;  // reads the activation's tensor in between
  g.op(OpCode::Relu, c6, x6);
  conv(OpCode::TransposeConv, r3, t7, 2, 2, 40, 1);
  g.op(OpCode::Sigmoid, t7, s7);
  s.fused.push_back({16, s7});
  conv(OpCode::Conv2D, s4, t8, 1, 1, 3, 3);
  g.op(OpCode::Add, t8, a8).input2 = c5;
  s.fused.push_back({18, a8});
  conv(OpCode::DepthwiseConv2D, a8, d9, 3, 1, 3, 3);
  g.op(OpCode::Relu, d9, r9);
  g.op(OpCode::Add, a8, a9).input2 = r9;
  s.fused.push_back({20, r9});
  s.fused.push_back({20, a9});
  g.op(OpCode::Mean, a9, e10);
  g.op(OpCode::Mul, a9, u10).input2 = e10;
  g.op(OpCode::Add, u10, a10).input2 = d9;
  s.fused.push_back({24, a10});
  conv(OpCode::Conv2D, a10, c11, 1, 1, 3, 3);
  g.op(OpCode::Relu6, a9, o11);
  g.op(OpCode::Add, c11, a11).input2 = o11;
  return s;
}

TEST(Sweeps, EveryTensorAsOpByOp) {
  const SweepGraph s = sweepGraph();
  std::mt19937 rng(22);
  std::vector<float> input = fxtest::randomValues(rng, 10 * 13 * 8);
  input[5] = std::numeric_limits<float>::quiet_NaN();  // a NaN through every activation
  for (fx::nn::Isa isa : fxtest::kVectorIsas) {
    fx::Net net;
    if (!net.useIsa(isa)) continue;
    fx::Net ref;
    ref.useIsa(fx::nn::Isa::Scalar);
    ref.load(s.g.desc());
    std::copy(input.begin(), input.end(), ref.input());
    net.load(s.g.desc());
    std::copy(input.begin(), input.end(), net.input());
    // Two rounds: the tensor read before its activation runs holds the
    // previous round's values, the first time zeros.
    for (int round = 0; round < 2; ++round) {
      ref.run();
      net.run();
      for (int32_t t = 0; t < net.tensorCount(); ++t) {
        const fx::TensorDesc sh = net.shape(t);
        EXPECT_EQ(0, std::memcmp(net.buffer(t), ref.buffer(t), sizeof(float) * static_cast<size_t>(sh.h * sh.w * sh.c)))
            << "tensor " << t << " on " << fx::nn::kernelsFor(isa).name << ", round " << round;
      }
    }
    // Step by step from fresh buffers: right after its producer, each fused
    // activation's tensor already holds its final values.
    fx::Net steps;
    steps.useIsa(isa);
    steps.load(s.g.desc());
    std::copy(input.begin(), input.end(), steps.input());
    fx::Net once;
    once.useIsa(fx::nn::Isa::Scalar);
    once.load(s.g.desc());
    std::copy(input.begin(), input.end(), once.input());
    once.run();
    size_t next = 0;
    for (size_t i = 0; i < steps.stepCount(); ++i) {
      steps.runStep(i);
      while (next < s.fused.size() && s.fused[next].first == i) {
        const int32_t t = s.fused[next++].second;
        const fx::TensorDesc sh = steps.shape(t);
        EXPECT_EQ(0, std::memcmp(steps.buffer(t), once.buffer(t), sizeof(float) * static_cast<size_t>(sh.h * sh.w * sh.c)))
            << "tensor " << t << " not written by step " << i << " on " << fx::nn::kernelsFor(isa).name;
      }
    }
  }
}

}  // namespace
