// Every vector build against the plain definitions, bit for bit, on random
// tensors whose sizes exercise full vectors, partial tails and borders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "models/models.h"
#include "nn/net.h"
#include "nn_test_util.h"
#include "tests/support/require_picture.h"
#include "tools/fxmodel/prepare.h"

namespace {

using fx::OpCode;

void expectSameOnEveryBuild(const fxtest::OpCase& c, const char* what) {
  const std::vector<float> ref = c.run(fx::nn::scalarKernels(), 123.0f);
  int tried = 0;
  for (fx::nn::Isa isa : fxtest::kVectorIsas) {
    if (!fx::nn::isaSupported(isa)) continue;
    ++tried;
    const std::vector<float> r = c.run(fx::nn::kernelsFor(isa), 123.0f);
    size_t bad = 0;
    while (bad < r.size() && std::memcmp(&r[bad], &ref[bad], 4) == 0) ++bad;
    EXPECT_EQ(bad, r.size()) << what << " on " << fx::nn::kernelsFor(isa).name << ": first difference at " << bad
                             << std::hex << ", bits 0x" << (bad < r.size() ? fxtest::bits(r[bad]) : 0)
                             << " where the definition gives 0x" << (bad < r.size() ? fxtest::bits(ref[bad]) : 0);
  }
  EXPECT_GT(tried, 0);
}

// Random values with a sprinkling of the awkward ones.
std::vector<float> values(std::mt19937& rng, size_t n) {
  std::vector<float> v = fxtest::randomValues(rng, n, -8.0f, 8.0f);
  const float special[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 6.0f, -3.0f,
                           std::numeric_limits<float>::infinity(), 1e-40f};
  for (size_t i = 0; i < n; i += 13) v[i] = special[(i / 13) % 7];
  return v;
}

fxtest::OpCase convCase(std::mt19937& rng, OpCode code, int h, int w, int cin, int cout, int k, int s, int padMode,
                        int act) {
  fxtest::OpCase c;
  c.op.code = static_cast<int32_t>(code);
  c.op.kernelH = c.op.kernelW = k;
  c.op.strideH = c.op.strideW = s;
  c.op.padMode = padMode;
  c.op.activation = act;
  if (code == OpCode::DepthwiseConv2D) cin = cout;
  c.inShape = {1, h, w, cin};
  const int ho = padMode == 0 ? (h + s - 1) / s : (h - k + s) / s;
  const int wo = padMode == 0 ? (w + s - 1) / s : (w - k + s) / s;
  c.outShape = {1, ho, wo, cout};
  c.in = fxtest::randomValues(rng, static_cast<size_t>(h * w * cin));
  c.weights = fxtest::randomValues(rng, static_cast<size_t>(k * k * cout * (code == OpCode::DepthwiseConv2D ? 1 : cin)));
  c.bias = fxtest::randomValues(rng, static_cast<size_t>(cout));
  return c;
}

TEST(Isa, Convolutions) {
  std::mt19937 rng(1);
  struct Shape {
    int h, w, cin, cout, k, s, pad, act;
  };
  const Shape shapes[] = {
      {9, 13, 16, 72, 1, 1, 0, 1},  {7, 11, 24, 88, 1, 1, 0, 0},  {5, 5, 33, 130, 1, 1, 0, 2},
      {6, 6, 96, 1, 1, 1, 0, 0},    {4, 30, 5, 7, 1, 1, 0, 1},    {17, 23, 3, 16, 3, 2, 0, 0},
      {18, 18, 3, 24, 5, 2, 0, 1},  {19, 21, 3, 16, 3, 2, 1, 2},  {11, 40, 9, 20, 3, 1, 0, 0},
      {3, 2, 4, 5, 5, 1, 0, 0},     {8, 8, 28, 42, 1, 1, 0, 0},   {6, 40, 8, 40, 5, 1, 0, 1},
  };
  for (const Shape& s : shapes) {
    expectSameOnEveryBuild(convCase(rng, OpCode::Conv2D, s.h, s.w, s.cin, s.cout, s.k, s.s, s.pad, s.act), "conv2d");
    expectSameOnEveryBuild(convCase(rng, OpCode::DepthwiseConv2D, s.h, s.w, 0, s.cout, s.k, s.s, s.pad, s.act),
                           "depthwise");
    // NaN, signed zeros, infinities and subnormals in the inputs and the
    // weights: which NaN survives, the sign of a zero sum and the handling
    // of subnormals depend on the order of operations, which every build
    // must share with the definition.
    for (OpCode code : {OpCode::Conv2D, OpCode::DepthwiseConv2D}) {
      fxtest::OpCase c = convCase(rng, code, s.h, s.w, s.cin, s.cout, s.k, s.s, s.pad, s.act);
      c.in = values(rng, c.in.size());
      c.weights = values(rng, c.weights.size());
      c.bias = values(rng, c.bias.size());
      expectSameOnEveryBuild(c, code == OpCode::Conv2D ? "conv2d, awkward values" : "depthwise, awkward values");
    }
  }
  // Windows reaching across a tiny input from every side.
  fxtest::OpCase tiny = convCase(rng, OpCode::Conv2D, 2, 3, 5, 19, 5, 1, 0, 0);
  expectSameOnEveryBuild(tiny, "conv2d tiny");
}

// 1x1 stride-1 convolutions, which run as one long row of pixels in blocks:
// one pixel, fewer channels than a vector, odd counts, channel counts that
// end in a half or masked vector or take several passes, rows longer than a
// block; each with a fused activation, with and without a bias. Run once on
// the kernel alone (awkward values included) and once in a network where the
// convolution also writes an activation and an Add in its sweep.
TEST(Isa, PointwiseConvolutions) {
  std::mt19937 rng(5);
  struct Shape {
    int h, w, cin, cout, act;
    bool bias;
  };
  const Shape shapes[] = {
      {1, 1, 7, 72, 1, true},    {1, 1, 3, 5, 2, false},    {3, 7, 16, 72, 0, true},   {5, 9, 24, 80, 1, true},
      {4, 11, 17, 88, 2, true},  {2, 13, 5, 77, 0, false},  {7, 5, 33, 130, 1, true},  {1, 23, 40, 3, 2, true},
      {6, 6, 96, 1, 0, true},    {9, 47, 8, 24, 1, false},  {3, 5, 130, 40, 2, true},  {8, 53, 16, 144, 0, true},
      {11, 41, 12, 200, 1, true}, {21, 20, 9, 21, 2, false}, {1, 3, 1, 13, 0, true},   {2, 2, 64, 64, 1, true},
  };
  for (const Shape& s : shapes) {
    fxtest::OpCase c = convCase(rng, OpCode::Conv2D, s.h, s.w, s.cin, s.cout, 1, 1, 0, s.act);
    if (!s.bias) std::fill(c.bias.begin(), c.bias.end(), 0.0f);
    expectSameOnEveryBuild(c, "pointwise conv2d");
    c.in = values(rng, c.in.size());
    c.weights = values(rng, c.weights.size());
    if (s.bias) c.bias = values(rng, c.bias.size());
    expectSameOnEveryBuild(c, "pointwise conv2d, awkward values");

    fxtest::Graph g;
    const int32_t in = g.tensor(s.h, s.w, s.cin);
    const int32_t conv = g.tensor(s.h, s.w, s.cout), act = g.tensor(s.h, s.w, s.cout), sum = g.tensor(s.h, s.w, s.cout);
    fx::OpDesc& d = g.op(OpCode::Conv2D, in, conv);
    d.kernelH = d.kernelW = d.strideH = d.strideW = 1;
    d.activation = s.act;
    d.weightOffset = g.addWords(fxtest::randomValues(rng, static_cast<size_t>(s.cin * s.cout)));
    d.biasOffset = s.bias ? g.addWords(fxtest::randomValues(rng, static_cast<size_t>(s.cout))) : -1;
    g.op(s.act == 1 ? OpCode::HardSwish : OpCode::Relu, conv, act);
    g.op(OpCode::Add, act, sum).input2 = conv;
    const std::vector<float> input = values(rng, static_cast<size_t>(s.h * s.w * s.cin));
    fx::Net ref;
    ref.useIsa(fx::nn::Isa::Scalar);
    ref.load(g.desc());
    std::copy(input.begin(), input.end(), ref.input());
    ref.run();
    for (fx::nn::Isa isa : fxtest::kVectorIsas) {
      fx::Net net;
      if (!net.useIsa(isa)) continue;
      net.load(g.desc());
      std::copy(input.begin(), input.end(), net.input());
      net.run();
      for (int32_t t : {conv, act, sum})
        EXPECT_EQ(0, std::memcmp(net.buffer(t), ref.buffer(t), sizeof(float) * static_cast<size_t>(s.h * s.w * s.cout)))
            << "tensor " << t << " of " << s.h << "x" << s.w << "x" << s.cin << " -> " << s.cout << " on "
            << fx::nn::kernelsFor(isa).name;
    }
  }
}

TEST(Isa, TransposeConv) {
  std::mt19937 rng(2);
  struct Shape {
    int h, w, cin, cout, k, s;
  };
  // One channel from 2x2 windows at widths that fill no vector, half of
  // one, and more than one with a tail on every build.
  const Shape shapes[] = {{16, 16, 16, 1, 2, 2}, {5, 19, 7, 3, 2, 2}, {4, 6, 3, 2, 3, 2}, {3, 21, 70, 2, 2, 2},
                          {6, 5, 4, 3, 3, 3},    {3, 21, 16, 1, 2, 2}, {2, 3, 9, 1, 2, 2},  {4, 37, 5, 1, 2, 2}};
  for (const Shape& s : shapes) {
    fxtest::OpCase c;
    c.op.code = static_cast<int32_t>(OpCode::TransposeConv);
    c.op.kernelH = c.op.kernelW = s.k;
    c.op.strideH = c.op.strideW = s.s;
    c.inShape = {1, s.h, s.w, s.cin};
    c.outShape = {1, s.h * s.s, s.w * s.s, s.cout};
    c.in = values(rng, static_cast<size_t>(s.h * s.w * s.cin));
    c.weights = fxtest::randomValues(rng, static_cast<size_t>(s.k * s.k * s.cin * s.cout));
    c.bias = fxtest::randomValues(rng, static_cast<size_t>(s.cout));
    expectSameOnEveryBuild(c, "transposeConv");
    // Infinite weights against zero and infinite inputs make NaNs of both
    // signs meet in one sum.
    c.weights = values(rng, c.weights.size());
    c.bias = values(rng, c.bias.size());
    expectSameOnEveryBuild(c, "transposeConv, awkward values");
  }
}

TEST(Isa, Pointwise) {
  std::mt19937 rng(3);
  for (OpCode code : {OpCode::HardSwish, OpCode::Relu, OpCode::Relu6, OpCode::Sigmoid}) {
    for (int n : {1, 7, 16, 35, 1000}) {
      fxtest::OpCase c;
      c.op.code = static_cast<int32_t>(code);
      c.inShape = c.outShape = {1, 1, 1, n};
      c.in = values(rng, static_cast<size_t>(n));
      expectSameOnEveryBuild(c, "unary");
    }
  }
  // Channel counts of whole vectors and a part, of whole vectors only (one
  // to sixteen on the builds), and of less than one.
  const int channels[] = {19, 16, 64, 5};
  for (OpCode code : {OpCode::Add, OpCode::Mul}) {
    for (int act : {0, 1, 2}) {
      for (int form = 0; form < 16; ++form) {
        const int ch = channels[form / 4];
        fxtest::OpCase c;
        c.op.code = static_cast<int32_t>(code);
        c.op.activation = act;
        c.outShape = {1, 5, 3, ch};
        c.inShape = form & 1 ? fx::TensorDesc{1, 1, 1, ch} : c.outShape;
        c.in2Shape = form & 2 ? fx::TensorDesc{1, 1, 1, ch} : c.outShape;
        c.in = values(rng, static_cast<size_t>(fx::nn::elementCount(c.inShape)));
        c.in2 = values(rng, static_cast<size_t>(fx::nn::elementCount(c.in2Shape)));
        expectSameOnEveryBuild(c, "binary");
      }
    }
  }
  for (int ch : {1, 16, 37, 128}) {
    fxtest::OpCase c;
    c.op.code = static_cast<int32_t>(OpCode::Mean);
    c.inShape = {1, 9, 16, ch};
    c.outShape = {1, 1, 1, ch};
    c.in = fxtest::randomValues(rng, static_cast<size_t>(9 * 16 * ch));
    expectSameOnEveryBuild(c, "mean");
    c.in = values(rng, c.in.size());
    expectSameOnEveryBuild(c, "mean, awkward values");
  }
}

TEST(Isa, PoolingAndResize) {
  std::mt19937 rng(4);
  for (OpCode code : {OpCode::MaxPool, OpCode::AvgPool}) {
    for (int padMode : {0, 1}) {
      fxtest::OpCase c = convCase(rng, OpCode::DepthwiseConv2D, 9, 10, 0, 21, 3, 2, padMode, padMode + 1);
      c.op.code = static_cast<int32_t>(code);
      c.in = values(rng, c.in.size());
      expectSameOnEveryBuild(c, "pool");
    }
  }
  for (int mode = 0; mode < 5; ++mode) {
    fxtest::OpCase c;
    c.op.code = static_cast<int32_t>(OpCode::Resize);
    c.op.strideW = mode == 1 || mode == 3;  // aligned corners
    c.op.strideH = mode >= 2;               // half-pixel centres
    c.op.padMode = mode == 4;               // nearest
    c.inShape = {1, 5, 7, 19};
    c.outShape = {1, 11, 13, 19};
    c.in = fxtest::randomValues(rng, 5 * 7 * 19);
    expectSameOnEveryBuild(c, "resize");
    c.in = values(rng, c.in.size());
    expectSameOnEveryBuild(c, "resize, awkward values");
  }
  // Wider than the columns a build works out in advance.
  fxtest::OpCase wide;
  wide.op.code = static_cast<int32_t>(OpCode::Resize);
  wide.op.strideH = 1;
  wide.inShape = {1, 2, 600, 3};
  wide.outShape = {1, 3, 1100, 3};
  wide.in = values(rng, 2 * 600 * 3);
  expectSameOnEveryBuild(wide, "resize, wide");
}

// Whole networks: every tensor on every build equals the plain definition,
// and a second run gives the same bits.
TEST(Isa, CarriedModels) {
  for (const fx::ModelDesc* m : {&fx::kPersonSeg144, &fx::kFaceDet128}) {
    std::mt19937 rng(9);
    const fx::TensorDesc in = m->tensors[m->inputId];
    const std::vector<float> input = fxtest::randomValues(rng, static_cast<size_t>(in.h * in.w * in.c), 0.0f, 1.0f);
    fx::Net ref;
    ref.useIsa(fx::nn::Isa::Scalar);
    ref.load(*m);
    std::copy(input.begin(), input.end(), ref.input());
    ref.run();
    for (fx::nn::Isa isa : fxtest::kVectorIsas) {
      fx::Net net;
      if (!net.useIsa(isa)) continue;
      net.load(*m);
      std::copy(input.begin(), input.end(), net.input());
      for (int round = 0; round < 2; ++round) {
        net.run();
        for (int32_t t = 0; t < net.tensorCount(); ++t) {
          const fx::TensorDesc s = net.shape(t);
          ASSERT_EQ(0, std::memcmp(net.buffer(t), ref.buffer(t), sizeof(float) * static_cast<size_t>(s.h * s.w * s.c)))
              << "tensor " << t << " on " << fx::nn::kernelsFor(isa).name << ", round " << round;
        }
      }
    }
  }
}

// Whole networks on a photograph (a person fills the segmentation input and a
// face the detector's; two players the pose detector's and one of them the
// landmark network's): every tensor on every build equals the plain
// definition. The final Sigmoid then covers the whole range from certain
// background to certain person.
TEST(Isa, CarriedModelsOnAPhotograph) {
  REQUIRE_PICTURE(img, "astronaut.png");
  const fx::Image face = fxm::crop(img, 150, 30, 200, 200);
  REQUIRE_PICTURE(players, "basketball1.png");
  const fx::Image player = fxm::crop(players, 0, 80, 400, 400);
  for (const fx::ModelDesc* m :
       {&fx::kPersonSeg256, &fx::kPersonSeg144, &fx::kFaceDet128, &fx::kPoseDet224, &fx::kPoseLandmark256}) {
    const fx::TensorDesc in = m->tensors[m->inputId];
    const bool isFace = m == &fx::kFaceDet128;
    const bool signedInput = isFace || m == &fx::kPoseDet224;
    const fx::Image& picture = isFace ? face : m == &fx::kPoseDet224 ? players : m == &fx::kPoseLandmark256 ? player : img;
    auto fill = [&](fx::Net& net) {
      fxm::fillInput(fxm::resample(picture, in.w, in.h),
                     signedInput ? fxm::InputScale::Signed : fxm::InputScale::Unit, net.input());
    };
    fx::Net ref;
    ref.useIsa(fx::nn::Isa::Scalar);
    ref.load(*m);
    fill(ref);
    ref.run();
    for (fx::nn::Isa isa : fxtest::kVectorIsas) {
      fx::Net net;
      if (!net.useIsa(isa)) continue;
      net.load(*m);
      fill(net);
      net.run();
      for (int32_t t = 0; t < net.tensorCount(); ++t) {
        const fx::TensorDesc s = net.shape(t);
        ASSERT_EQ(0, std::memcmp(net.buffer(t), ref.buffer(t), sizeof(float) * static_cast<size_t>(s.h * s.w * s.c)))
            << "tensor " << t << " of " << m->opCount << "-op model on " << fx::nn::kernelsFor(isa).name;
      }
    }
  }
}

}  // namespace
