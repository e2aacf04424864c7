// fx::Net: loading, running, and the life of an instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "alloc_count.h"
#include "models/models.h"
#include "nn/activation.h"
#include "nn/net.h"
#include "nn_test_util.h"

namespace {

using fx::OpCode;

// in(4x4x3) -> Conv2D 3x3 -> (4x4x5) -> Relu -> out
fxtest::Graph smallGraph() {
  // Tensor 0 is the model input (4x4x3, 48 floats); tensors 1 and 2 hold 80 floats each, and the
  // tests below read them back by these indices.
  fxtest::Graph g;
  g.tensor(4, 4, 3);
  const int32_t a = g.tensor(4, 4, 5);
  const int32_t b = g.tensor(4, 4, 5);
  std::mt19937 rng(11);
  fx::OpDesc& c = g.op(OpCode::Conv2D, 0, a);
  c.kernelH = c.kernelW = 3;
  c.strideH = c.strideW = 1;
  // addWords appends to the graph's weight table and returns where the values start: 135 weight
  // words (5 outputs, 3x3 window, 3 inputs) at offset 0, then 5 bias words at 135, so the table
  // holds 140 words.
  c.weightOffset = g.addWords(fxtest::randomValues(rng, 5 * 3 * 3 * 3));
  c.biasOffset = g.addWords(fxtest::randomValues(rng, 5));
  g.op(OpCode::Relu, a, b);
  return g;
}

// A default-constructed Net is not loaded, and run() on it returns without loading anything.
TEST(Net, NeverLoadedRunsAsNoOp) {
  fx::Net net;
  EXPECT_FALSE(net.loaded());
  net.run();
  EXPECT_FALSE(net.loaded());
}

TEST(Net, ACancelledRunStopsBeforeTheNextOp) {
  fx::Net net;
  ASSERT_TRUE(net.load(smallGraph().desc()));
  for (int i = 0; i < 48; ++i) net.input()[i] = 0.5f + float(i);
  // The flag is already set before the first op, so run() must return false and leave every
  // non-input tensor as load() zeroed it.
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(net.run(&cancel));
  for (int t = 1; t < 3; ++t)
    for (int i = 0; i < 80; ++i) ASSERT_EQ(net.buffer(t)[i], 0.0f) << "tensor " << t << " written";
  // Same net and input with the flag cleared: the run completes, and a later run with no flag
  // gives the same bits.
  cancel = false;
  EXPECT_TRUE(net.run(&cancel));
  std::vector<float> out(net.output(0), net.output(0) + 80);
  EXPECT_TRUE(net.run());
  EXPECT_EQ(0, std::memcmp(out.data(), net.output(0), out.size() * sizeof(float)));
  // Guards the comparison above: an output of all zeros would make it pass for nothing.
  EXPECT_NE(std::count(out.begin(), out.end(), 0.0f), 80);
}

// With a single output, output(1) falls back to output(0), which is tensor 2, the Relu result.
TEST(Net, OneOutputModelReadsTheFirstTwice) {
  const fxtest::Graph g = smallGraph();
  fx::Net net;
  ASSERT_TRUE(net.load(g.desc()));
  EXPECT_TRUE(net.loaded());
  EXPECT_EQ(net.output(0), net.output(1));
  EXPECT_EQ(net.outputTensor(1), 2);
}

TEST(Net, FaceOutputsFollowTheDescriptor) {
  fx::Net net;
  // The face model names two output tensors, listed in the descriptor as 90 then 89; the return
  // value of load is not checked here.
  net.load(fx::kFaceDet128);
  EXPECT_EQ(net.output(0), net.buffer(90));
  EXPECT_EQ(net.output(1), net.buffer(89));
}

TEST(Net, SkippedCodesTouchNothing) {
  fxtest::Graph g = smallGraph();
  const int32_t extra = g.tensor(4, 4, 5);
  // An op with code None reads tensor 2 and targets extra; neither it nor the copy below may write
  // extra.
  g.op(OpCode::None, 2, extra);
  g.ops.push_back(g.ops.back());
  // The copy gets the first code past the op table, which load accepts and run skips, so extra
  // stays zero.
  g.ops.back().code = fx::nn::kOpCodeCount;  // the first code without an entry
  fx::Net net;
  net.load(g.desc());
  for (int i = 0; i < 48; ++i) net.input()[i] = 1.0f;
  net.run();
  for (int i = 0; i < 80; ++i) EXPECT_EQ(net.buffer(extra)[i], 0.0f);
}

TEST(Net, ReloadReplacesEverything) {
  fx::Net net;
  net.load(fx::kFaceDet128);
  for (int i = 0; i < 128 * 128 * 3; ++i) net.input()[i] = 0.25f;
  net.run();
  const fxtest::Graph g = smallGraph();
  // Loading after a run of another model replaces the tensor set: 3 tensors now, and the old
  // values are gone.
  net.load(g.desc());
  EXPECT_EQ(net.tensorCount(), 3);
  // Only the first 48 floats, the input's size, are checked in each tensor, including the two
  // 80-float ones.
  for (int t = 0; t < 3; ++t)
    for (int i = 0; i < 4 * 4 * 3; ++i) ASSERT_EQ(net.buffer(t)[i], 0.0f);
  net.run();  // runs the new model only
}

TEST(Net, RefusesTablesThatReachOutside) {
  fxtest::Graph g = smallGraph();
  // From offset 10 the 135 weights end at word 145, past the 140-word table, so load must throw.
  g.ops[0].weightOffset = 10;  // weights run past the table
  fx::Net net;
  net.load(smallGraph().desc());
  EXPECT_THROW(net.load(g.desc()), std::invalid_argument);
  // A failed load leaves the net unloaded even though the earlier load succeeded.
  EXPECT_FALSE(net.loaded());
  g = smallGraph();
  // The graph has tensors 0 to 2 only, so input 7 is out of range.
  g.ops[1].input = 7;
  EXPECT_THROW(net.load(g.desc()), std::invalid_argument);
  g = smallGraph();
  g.ops[1].output = 0;  // would overwrite the model input
  EXPECT_THROW(net.load(g.desc()), std::invalid_argument);
  // After the refused loads the net is unloaded, so run() does nothing.
  net.run();
}

// A graph with the ops a depth network uses: explicit Pad before a
// convolution without implicit padding, relu6 fused, nearest-neighbour
// Resize, skip Add. Every build gives the same bits, and the padded
// convolution equals the hand-computed window sums.
TEST(Net, DepthStyleGraph) {
  fxtest::Graph g;
  std::mt19937 rng(5);
  g.tensor(14, 14, 3);
  const int32_t padded = g.tensor(16, 16, 3);
  const int32_t conv = g.tensor(7, 7, 16);
  const int32_t dw = g.tensor(7, 7, 16);
  const int32_t up = g.tensor(14, 14, 16);
  const int32_t skip = g.tensor(14, 14, 16);
  const int32_t sum = g.tensor(14, 14, 16);
  fx::OpDesc& p = g.op(OpCode::Pad, 0, padded);
  // One row and column of zeros on each side: 14x14 becomes 16x16, matching the -1 offset in the
  // hand check below.
  p.strideW = p.strideH = p.padMode = p.activation = 1;
  fx::OpDesc& c = g.op(OpCode::Conv2D, padded, conv);
  // No implicit padding on the padded 16x16 input: (16 - 3) / 2 + 1 = 7 output rows and columns,
  // with activation code 2 fused.
  c.strideW = c.strideH = 2;
  c.padMode = 1;
  c.activation = 2;
  c.kernelH = c.kernelW = 3;
  c.weightOffset = g.addWords(fxtest::randomValues(rng, 16 * 3 * 3 * 3));
  c.biasOffset = g.addWords(fxtest::randomValues(rng, 16));
  fx::OpDesc& d = g.op(OpCode::DepthwiseConv2D, conv, dw);
  d.strideW = d.strideH = 1;
  d.activation = 1;
  // 5x5 depthwise at stride 1 keeps 7x7, with activation code 1 fused.
  d.kernelH = d.kernelW = 5;
  d.weightOffset = g.addWords(fxtest::randomValues(rng, 5 * 5 * 16));
  d.biasOffset = g.addWords(fxtest::randomValues(rng, 16));
  // padMode 1 selects nearest-neighbour, so 7x7 doubles to 14x14 by pixel repetition.
  g.op(OpCode::Resize, dw, up).padMode = 1;
  fx::OpDesc& s = g.op(OpCode::Conv2D, 0, skip);
  s.strideW = s.strideH = s.kernelH = s.kernelW = 1;
  s.weightOffset = g.addWords(fxtest::randomValues(rng, 16 * 3));
  // A negative bias offset means no bias for the 1x1 skip convolution.
  s.biasOffset = -1;
  g.op(OpCode::Add, up, sum).input2 = skip;

  // Inputs lie in [0, 4), so the Pad and relu steps see a spread of non-negative values.
  const std::vector<float> input = fxtest::randomValues(rng, 14 * 14 * 3, 0.0f, 4.0f);
  fx::Net ref;
  ref.useIsa(fx::nn::Isa::Scalar);
  ref.load(g.desc());
  std::copy(input.begin(), input.end(), ref.input());
  ref.run();
  for (fx::nn::Isa isa : fxtest::kVectorIsas) {
    fx::Net net;
    // useIsa returns false when the machine lacks that build; the ISA is then skipped.
    if (!net.useIsa(isa)) continue;
    net.load(g.desc());
    std::copy(input.begin(), input.end(), net.input());
    net.run();
    for (int32_t t = 0; t < net.tensorCount(); ++t) {
      const fx::TensorDesc sh = net.shape(t);
      EXPECT_EQ(0, std::memcmp(net.buffer(t), ref.buffer(t), sizeof(float) * static_cast<size_t>(sh.h * sh.w * sh.c)))
          << "tensor " << t << " on " << int(isa);
    }
  }
  // Conv output (y, x, co) from padded rows 2y..2y+2, by hand.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x)
      for (int co = 0; co < 16; ++co) {
        // Table words are half precision, so bias and weights go through halfToFloat exactly as
        // the kernel reads them.
        float acc = fx::nn::halfToFloat(g.weights[static_cast<size_t>(c.biasOffset + co)]);
        for (int ky = 0; ky < 3; ++ky)
          for (int kx = 0; kx < 3; ++kx)
            for (int ci = 0; ci < 3; ++ci) {
              // Padded row 2y+ky is unpadded row 2y+ky-1, since Pad added one row and one column
              // in front.
              const int iy = 2 * y + ky - 1, ix = 2 * x + kx - 1;  // in unpadded coordinates
              // Taps landing in the padding read the zero that Pad wrote.
              const float v = iy < 0 || ix < 0 || iy >= 14 || ix >= 14 ? 0.0f : input[static_cast<size_t>((iy * 14 + ix) * 3 + ci)];
              // Weights are laid out (co, ky, kx, ci); the sum adds bias first, then taps in ky,
              // kx, ci order, and the bitwise check below holds only if the kernel rounds in that
              // same order.
              acc = acc + fx::nn::halfToFloat(g.weights[static_cast<size_t>(c.weightOffset + ((co * 3 + ky) * 3 + kx) * 3 + ci)]) * v;
            }
        ASSERT_EQ(fxtest::bits(ref.buffer(conv)[(y * 7 + x) * 16 + co]), fxtest::bits(fx::nn::activate(acc, 2)));
      }
  // Nearest-neighbour doubling: output pixel (y, x) is input pixel (y/2, x/2).
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 14; ++x)
      ASSERT_EQ(0, std::memcmp(ref.buffer(up) + (y * 14 + x) * 16, ref.buffer(dw) + ((y / 2) * 7 + x / 2) * 16, 64));
}

// run() (and runStep) only computes into the buffers load() made: no
// allocation, on any build, first run or later.
TEST(Net, RunAllocatesNothing) {
  for (const fx::ModelDesc* m : {&fx::kPersonSeg144, &fx::kFaceDet128}) {
    for (fx::nn::Isa isa : {fx::nn::Isa::Scalar, fx::nn::Isa::Sse2, fx::nn::Isa::Avx2, fx::nn::Isa::Avx512}) {
      fx::Net net;
      if (!net.useIsa(isa)) continue;
      net.load(*m);
      const fx::TensorDesc in = net.shape(net.inputTensor());
      std::fill(net.input(), net.input() + in.h * in.w * in.c, 0.5f);
      size_t calls = 0;
      {
        // Counts allocation calls only while this scope lives, so the runs and steps inside must
        // not allocate.
        const fxtest::CountAllocations count;
        net.run();
        net.run();
        // Each step run alone must not allocate either.
        for (size_t i = 0; i < net.stepCount(); ++i) net.runStep(i);
        calls = count.calls();
      }
      EXPECT_EQ(calls, 0u) << "on " << fx::nn::kernelsFor(isa).name;
    }
  }
  // The counter itself sees allocations.
  const fxtest::CountAllocations count;
  fx::Net net;
  net.load(smallGraph().desc());
  EXPECT_GT(count.calls(), 0u);
}

#if defined(__x86_64__)

// Sets MXCSR for a scope and puts the previous value back, even when an
// assertion returns early.
class Mxcsr {
 public:
  // Reads the current MXCSR before overwriting it, so the destructor can put it back.
  explicit Mxcsr(unsigned v) : saved_(_mm_getcsr()) { _mm_setcsr(v); }
  ~Mxcsr() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

// A host thread with flush-to-zero, denormals-are-zero or another rounding
// mode gets the same bits as one with the defaults, and its setting back.
TEST(Net, IgnoresTheCallersFloatingPointMode) {
  // Even channels hold ordinary values, odd ones values whose products and
  // sums are subnormal; some weights are subnormal halves.
  fxtest::Graph g;
  std::mt19937 rng(13);
  // An odd channel count leaves a partial vector tail on every build.
  constexpr int kC = 21;
  g.tensor(6, 7, kC);
  const int32_t dw = g.tensor(6, 7, kC);
  const int32_t conv = g.tensor(6, 7, 19);
  std::vector<float> weights = fxtest::randomValues(rng, 3 * 3 * kC, 0.001f, 1.0f);
  // Every fourth weight becomes k * 2^-24 with k at most 189, below 1024 * 2^-24, the smallest
  // normal half, so these weights are subnormal halves.
  for (size_t i = 0; i < weights.size(); i += 4) weights[i] = std::ldexp(static_cast<float>(i % 1000 + 1), -24);
  fx::OpDesc& d = g.op(OpCode::DepthwiseConv2D, 0, dw);
  d.strideW = d.strideH = 1;
  d.kernelH = d.kernelW = 3;
  d.weightOffset = g.addWords(weights);
  d.biasOffset = -1;
  fx::OpDesc& c = g.op(OpCode::Conv2D, dw, conv);
  c.strideW = c.strideH = c.kernelH = c.kernelW = 1;
  c.weightOffset = g.addWords(fxtest::randomValues(rng, 19 * kC, -1.0f, 1.0f));
  c.biasOffset = -1;
  std::vector<float> input = fxtest::randomValues(rng, 6 * 7 * kC);
  for (size_t i = 0; i < input.size(); ++i)
    if (i % kC % 2) input[i] *= 1e-38f;
  // One input is itself a subnormal float.
  input[3] = 1e-40f;

  // Load and run both happen under the host mode; the net must restore it before returning.
  auto runOnce = [&](fx::nn::Isa isa, unsigned csr) {
    std::vector<float> out;
    fx::Net net;
    net.useIsa(isa);
    {
      const Mxcsr mode(csr);
      net.load(g.desc());
      std::copy(input.begin(), input.end(), net.input());
      net.run();
      EXPECT_EQ(_mm_getcsr(), csr) << "the caller's setting was not restored";
    }
    for (int32_t t : {dw, conv}) {
      const fx::TensorDesc s = net.shape(t);
      out.insert(out.end(), net.buffer(t), net.buffer(t) + s.h * s.w * s.c);
    }
    return out;
  };
  // Default masks all exceptions with round-to-nearest; FTZ is bit 15, DAZ bit 6, and bits 13-14
  // select round down, up or toward zero.
  constexpr unsigned kDefault = 0x1F80, kFtz = 0x8000, kDaz = 0x0040, kDown = 0x2000, kUp = 0x4000, kZero = 0x6000;
  const std::vector<float> ref = runOnce(fx::nn::Isa::Scalar, kDefault);
  size_t subnormal = 0;
  // Counts subnormal results in the default-mode reference; without enough, FTZ or DAZ could not
  // change any bit.
  for (float v : ref) subnormal += v != 0.0f && std::fabs(v) < FLT_MIN;
  ASSERT_GT(subnormal, 50u) << "the graph does not depend on subnormals";

  const struct {
    const char* what;
    unsigned csr;
  } modes[] = {{"FTZ+DAZ", kDefault | kFtz | kDaz}, {"FTZ", kDefault | kFtz}, {"DAZ", kDefault | kDaz},
               {"round toward zero", kDefault | kZero}, {"round up", kDefault | kUp},
               {"FTZ+DAZ, round down", kDefault | kFtz | kDaz | kDown},
               {"denormal and underflow exceptions unmasked", kDefault & ~0x0900u}};
  // Every supported build under every mode must match the scalar default-mode reference bit for
  // bit.
  for (fx::nn::Isa isa : {fx::nn::Isa::Scalar, fx::nn::Isa::Sse2, fx::nn::Isa::Avx2, fx::nn::Isa::Avx512}) {
    if (!fx::nn::isaSupported(isa)) continue;
    for (const auto& m : modes) {
      const std::vector<float> r = runOnce(isa, m.csr);
      ASSERT_EQ(r.size(), ref.size());
      EXPECT_EQ(0, std::memcmp(r.data(), ref.data(), r.size() * sizeof(float)))
          << m.what << " on " << fx::nn::kernelsFor(isa).name;
    }
  }
}

#endif

// Every tensor has a buffer of its own: starting on a cache line, zero
// after load, overlapping no other.
TEST(Net, EveryTensorHasItsOwnBuffer) {
  fx::Net net;
  net.load(fx::kPersonSeg144);
  std::vector<std::pair<const float*, const float*>> spans;
  for (int32_t t = 0; t < net.tensorCount(); ++t) {
    const fx::TensorDesc s = net.shape(t);
    const float* p = net.buffer(t);
    const size_t n = static_cast<size_t>(s.h) * s.w * s.c;
    // Each buffer must start on a 64-byte boundary.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 64) << "tensor " << t;
    EXPECT_TRUE(std::all_of(p, p + n, [](float v) { return v == 0.0f; })) << "tensor " << t;
    spans.push_back({p, p + n});
  }
  // Sorted by start pointer, any overlap shows up between neighbours, so adjacent pairs suffice.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
}

}  // namespace
