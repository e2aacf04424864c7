// Edge cases of the kernels, run on the plain definitions and on every
// vector build the machine has.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "nn/activation.h"
#include "nn/op_params.h"
#include "nn/ops.h"
#include "nn/window.h"
#include "nn_test_util.h"

namespace {

using fx::OpCode;
using fxtest::bits;
using fxtest::OpCase;

std::vector<const fx::nn::Kernels*> builds() {
  std::vector<const fx::nn::Kernels*> k{&fx::nn::scalarKernels()};
  for (fx::nn::Isa isa : fxtest::kVectorIsas)
    if (fx::nn::isaSupported(isa)) k.push_back(&fx::nn::kernelsFor(isa));
  return k;
}

// Runs c on every build and expects identical bits; returns the result.
std::vector<float> runAll(const OpCase& c) {
  const std::vector<float> ref = c.run(fx::nn::scalarKernels());
  for (const fx::nn::Kernels* k : builds()) {
    const std::vector<float> r = c.run(*k);
    EXPECT_EQ(0, std::memcmp(r.data(), ref.data(), r.size() * sizeof(float))) << k->name;
  }
  return ref;
}

OpCase unaryCase(OpCode code, const std::vector<float>& x) {
  OpCase c;
  c.op.code = static_cast<int32_t>(code);
  c.inShape = c.outShape = {1, 1, 1, static_cast<int32_t>(x.size())};
  c.in = x;
  return c;
}

TEST(Padding, ImplicitRule) {
  struct Case {
    int32_t out, stride, kernel, in, pad;
  };
  const Case cases[] = {
      {128, 2, 3, 256, 0},  // segmentation stem: total 1
      {64, 2, 5, 128, 1},   // face stem: total 3
      {32, 1, 3, 32, 1},    {16, 1, 5, 16, 2}, {32, 2, 2, 64, 0},  // max pool: total 0
      {1, 1, 1, 5, 0},      // negative total
  };
  for (const Case& c : cases) EXPECT_EQ(fx::nn::implicitPad(c.out, c.stride, c.kernel, c.in), c.pad) << c.out << " " << c.kernel;
}

// For a single-channel convolution, which input pixels (and through which
// tap) each output pixel reads: probe with one-hot inputs and weights that
// encode the tap as a power of two.
std::map<std::pair<int, int>, std::set<std::pair<int, int>>> taps(OpCode code, int hin, int win, int hout, int wout,
                                                                  int k, int stride, int padMode) {
  std::map<std::pair<int, int>, std::set<std::pair<int, int>>> uses;
  for (int p = 0; p < hin * win; ++p) {
    OpCase c;
    c.op.code = static_cast<int32_t>(code);
    c.op.kernelH = c.op.kernelW = k;
    c.op.strideH = c.op.strideW = stride;
    c.op.padMode = padMode;
    c.inShape = {1, hin, win, 1};
    c.outShape = {1, hout, wout, 1};
    c.in.assign(static_cast<size_t>(hin * win), 0.0f);
    c.in[static_cast<size_t>(p)] = 1.0f;
    for (int t = 0; t < k * k; ++t) c.weights.push_back(std::ldexp(1.0f, t));
    c.bias = {0.0f};
    const std::vector<float> out = runAll(c);
    for (int o = 0; o < hout * wout; ++o) {
      if (out[static_cast<size_t>(o)] == 0.0f) continue;
      int tap;
      std::frexp(out[static_cast<size_t>(o)], &tap);
      uses[{o / wout, o % wout}].insert({p / win, p % win});
      EXPECT_EQ(out[static_cast<size_t>(o)], std::ldexp(1.0f, tap - 1));  // exactly one tap
    }
  }
  return uses;
}

std::set<int> rowsUsed(const std::set<std::pair<int, int>>& s) {
  std::set<int> r;
  for (auto [y, x] : s) r.insert(y);
  return r;
}

TEST(Conv, StemWindows) {
  // Segmentation stem in miniature: 3x3 stride 2, 16 -> 8, padTop 0.
  auto seg = taps(OpCode::Conv2D, 16, 16, 8, 8, 3, 2, 0);
  EXPECT_EQ(rowsUsed(seg[{0, 3}]), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(rowsUsed(seg[{7, 3}]), (std::set<int>{14, 15}));  // row 16 skipped
  // Face stem in miniature: 5x5 stride 2, 16 -> 8, padTop 1.
  auto face = taps(OpCode::Conv2D, 16, 16, 8, 8, 5, 2, 0);
  EXPECT_EQ(rowsUsed(face[{0, 3}]), (std::set<int>{0, 1, 2, 3}));  // row -1 skipped
  EXPECT_EQ(rowsUsed(face[{7, 3}]), (std::set<int>{13, 14, 15}));
  // Explicitly padded input with no implicit padding: row y reads 2y..2y+2.
  auto valid = taps(OpCode::Conv2D, 10, 10, 4, 4, 3, 2, 1);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(rowsUsed(valid[{y, 1}]), (std::set<int>{2 * y, 2 * y + 1, 2 * y + 2}));
  // Depthwise keeps the size: 3x3 pads by 1, 5x5 by 2.
  auto dw3 = taps(OpCode::DepthwiseConv2D, 6, 6, 6, 6, 3, 1, 0);
  EXPECT_EQ(rowsUsed(dw3[{0, 0}]), (std::set<int>{0, 1}));
  const auto& centre = dw3[{2, 2}];
  EXPECT_EQ(centre.size(), 9u);
  auto dw5 = taps(OpCode::DepthwiseConv2D, 6, 6, 6, 6, 5, 1, 0);
  EXPECT_EQ(rowsUsed(dw5[{0, 0}]), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(rowsUsed(dw5[{5, 0}]), (std::set<int>{3, 4, 5}));
}

TEST(Conv, TransposeScatter) {
  // 2x2 stride 2: input pixel (iy, ix) writes exactly (2iy + ky, 2ix + kx).
  OpCase c;
  c.op.code = static_cast<int32_t>(OpCode::TransposeConv);
  c.op.kernelH = c.op.kernelW = 2;
  c.op.strideH = c.op.strideW = 2;
  c.op.padMode = 1;
  c.op.activation = 1;  // not read: negative results stay
  c.inShape = {1, 3, 3, 2};
  c.outShape = {1, 6, 6, 1};
  c.weights = {1, 0, 2, 0, 4, 0, 8, 0};  // (co, ky, kx, ci)
  c.bias = {-0.5f};
  for (int p = 0; p < 9; ++p) {
    c.in.assign(18, 0.0f);
    c.in[static_cast<size_t>(p * 2)] = 16.0f * static_cast<float>(p + 1);
    const std::vector<float> out = runAll(c);
    const int iy = p / 3, ix = p % 3;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool mine = y / 2 == iy && x / 2 == ix;
        const float w = std::ldexp(1.0f, (y % 2) * 2 + x % 2);
        EXPECT_EQ(out[static_cast<size_t>(y * 6 + x)], mine ? -0.5f + 16.0f * static_cast<float>(p + 1) * w : -0.5f);
      }
  }
  // Overlapping windows (stride 1, kernel 1x2): contributions add in order.
  OpCase o;
  o.op.code = static_cast<int32_t>(OpCode::TransposeConv);
  o.op.kernelH = 1;
  o.op.kernelW = 2;
  o.op.strideH = o.op.strideW = 1;
  o.inShape = {1, 1, 2, 1};
  o.outShape = {1, 1, 3, 1};
  o.in = {1.0f, 2.0f};
  o.weights = {10.0f, 100.0f};
  o.bias = {0.25f};
  EXPECT_EQ(runAll(o), (std::vector<float>{10.25f, 120.25f, 200.25f}));
}

TEST(Conv, FusedActivationAndEmptyWindows) {
  // 1x1 kernel, output larger than the input: pixels past the input see no
  // tap and yield activation(bias).
  struct Case {
    int32_t activation;
    float bias, input, expectIn, expectOut;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0, -1.5f, 1.0f, 0.5f, -1.5f}, {1, -1.5f, 1.0f, 0.5f, 0.0f},  {2, -1.5f, 10.0f, 6.0f, 0.0f},
      {7, -1.5f, 1.0f, 0.5f, -1.5f}, {1, 0.0f, nan, 0.0f, 0.0f},    {2, 0.0f, nan, nan, 0.0f},
  };
  for (const Case& k : cases) {
    for (OpCode code : {OpCode::Conv2D, OpCode::DepthwiseConv2D}) {
      OpCase c;
      c.op.code = static_cast<int32_t>(code);
      c.op.kernelH = c.op.kernelW = c.op.strideH = c.op.strideW = 1;
      c.op.padMode = 1;
      c.op.activation = k.activation;
      c.inShape = {1, 1, 1, 1};
      c.outShape = {1, 2, 2, 1};
      c.in = {k.input};
      c.weights = {2.0f};
      c.bias = {k.bias};
      const std::vector<float> out = runAll(c);
      SCOPED_TRACE(k.activation);
      if (std::isnan(k.expectIn))
        EXPECT_TRUE(std::isnan(out[0]));
      else
        EXPECT_EQ(out[0], k.expectIn);
      EXPECT_EQ(out[3], k.expectOut);
    }
  }
}

TEST(Conv, PointwiseEqualsGeneralLoop) {
  // The 1x1 stride-1 path against the same convolution seen as a general
  // one (a 1x1 window on a wider input, only column 0 kept in range).
  std::mt19937 rng(7);
  OpCase a;
  a.op.code = static_cast<int32_t>(OpCode::Conv2D);
  a.op.kernelH = a.op.kernelW = a.op.strideH = a.op.strideW = 1;
  a.inShape = {1, 5, 7, 19};
  a.outShape = {1, 5, 7, 23};
  a.in = fxtest::randomValues(rng, 5 * 7 * 19);
  a.weights = fxtest::randomValues(rng, 19 * 23);
  a.bias = fxtest::randomValues(rng, 23);
  const std::vector<float> direct = runAll(a);
  OpCase b = a;
  b.op.strideW = 7;  // one output column per input row
  b.op.padMode = 1;
  b.inShape = {1, 1, 35, 19};
  b.outShape = {1, 1, 5, 23};
  const std::vector<float> strided = runAll(b);
  for (int y = 0; y < 5; ++y)
    for (int co = 0; co < 23; ++co)
      EXPECT_EQ(bits(strided[static_cast<size_t>(y * 23 + co)]), bits(direct[static_cast<size_t>(y * 7 * 23 + co)]));
}

TEST(Unary, TellingValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    OpCode code;
    float x;
    uint32_t expect;
  };
  const Case cases[] = {
      {OpCode::HardSwish, -1.0f, 0xBEAAAAABu},
      {OpCode::HardSwish, 2.0f, 0x3FD55556u},   {OpCode::HardSwish, 0.5f, 0x3E955556u},
      {OpCode::HardSwish, 3.0f, bits(3.0f)},    {OpCode::HardSwish, 5.0f, bits(5.0f)},
      {OpCode::Sigmoid, 0.0f, bits(0.5f)},      {OpCode::Sigmoid, -200.0f, 0u},
      {OpCode::Sigmoid, -1e30f, 0u},            {OpCode::Sigmoid, 200.0f, bits(1.0f)},
      {OpCode::Relu, -0.0f, 0u},                {OpCode::Relu, nan, 0u},
      {OpCode::Relu, -inf, 0u},                 {OpCode::Relu, 2.5f, bits(2.5f)},
      {OpCode::Relu6, 7.0f, bits(6.0f)},        {OpCode::Relu6, -1.0f, 0u},
      {OpCode::Relu6, nan, 0x7FC00000u},        {OpCode::Relu6, 5.5f, bits(5.5f)},
  };
  for (const Case& c : cases) {
    // Enough copies to fill whole vectors and a partial tail on every build.
    std::vector<float> x(37, c.x);
    const std::vector<float> out = runAll(unaryCase(c.code, x));
    for (float v : out) EXPECT_EQ(bits(v), c.expect) << int(c.code) << " " << c.x;
  }
  // Every finite value at or below -3 gives zero (-inf times the clamped 0
  // is NaN, as the formula says).
  for (float x : {-3.0f, -3.5f, -100.0f, -3.4e38f}) EXPECT_EQ(runAll(unaryCase(OpCode::HardSwish, {x}))[0], 0.0f) << x;
}

TEST(Binary, BroadcastPerChannel) {
  OpCase c;
  c.op.code = static_cast<int32_t>(OpCode::Mul);
  c.inShape = c.outShape = {1, 4, 5, 19};
  c.in2Shape = {1, 1, 1, 19};
  std::mt19937 rng(3);
  c.in = fxtest::randomValues(rng, 4 * 5 * 19);
  c.in2 = fxtest::randomValues(rng, 19);
  std::vector<float> out = runAll(c);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(bits(out[i]), bits(c.in[i] * c.in2[i % 19]));
  // The gate as the first input, with a fused relu, as an Add.
  OpCase d = c;
  d.op.code = static_cast<int32_t>(OpCode::Add);
  d.op.activation = 1;
  std::swap(d.in, d.in2);
  std::swap(d.inShape, d.in2Shape);
  out = runAll(d);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(bits(out[i]), bits(fx::nn::activate(d.in[i % 19] + d.in2[i], 1)));
}

TEST(Mean, DividesByPixelCount) {
  // 5/3 rounds differently from 5 * (1/3): the division is what counts.
  ASSERT_NE(bits(5.0f / 3.0f), bits(5.0f * (1.0f / 3.0f)));
  OpCase c;
  c.op.code = static_cast<int32_t>(OpCode::Mean);
  c.op.strideW = c.op.strideH = c.op.kernelH = c.op.kernelW = 3;  // ignored
  c.op.padMode = 1;
  c.inShape = {1, 1, 3, 2};
  c.outShape = {1, 1, 1, 2};
  c.in = {1.0f, -0.0f, 2.0f, -0.0f, 2.0f, -0.0f};
  const std::vector<float> out = runAll(c);
  EXPECT_EQ(bits(out[0]), bits(5.0f / 3.0f));
  EXPECT_EQ(bits(out[1]), 0u);  // the sum starts at +0
}

TEST(Pool, WindowsAndCorners) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  OpCase m;
  m.op.code = static_cast<int32_t>(OpCode::MaxPool);
  m.op.kernelH = m.op.kernelW = m.op.strideH = m.op.strideW = 2;
  m.inShape = {1, 4, 4, 1};
  m.outShape = {1, 2, 2, 1};
  m.in = {1, 2, 5, 6, 3, 4, 7, nan, 9, 10, -13, -14, 11, 12, -15, -16};
  EXPECT_EQ(runAll(m), (std::vector<float>{4, 7, 12, -13}));  // a NaN tap leaves the maximum
  m.outShape = {1, 3, 3, 1};  // windows past the input: row/column 2 has no tap
  m.op.padMode = 1;
  const std::vector<float> edge = runAll(m);
  EXPECT_EQ(bits(edge[8]), 0xF149F2CAu);
  OpCase a;
  a.op.code = static_cast<int32_t>(OpCode::AvgPool);
  a.op.kernelH = a.op.kernelW = 3;
  a.op.strideH = a.op.strideW = 1;
  a.inShape = a.outShape = {1, 3, 3, 1};
  a.in = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  const std::vector<float> avg = runAll(a);
  EXPECT_EQ(avg[0], (1.0f + 2.0f + 4.0f + 5.0f) / 4.0f);  // corner: four valid taps
  EXPECT_EQ(avg[4], 46.0f / 9.0f);
}

TEST(Resize, Rows) {
  auto column = [](int h) {
    OpCase c;
    c.op.code = static_cast<int32_t>(OpCode::Resize);
    c.inShape = {1, h, 1, 1};
    for (int y = 0; y < h; ++y) c.in.push_back(static_cast<float>(y + 1));
    return c;
  };
  OpCase half = column(16);
  half.op.strideH = 1;  // half-pixel centres
  half.outShape = {1, 32, 1, 1};
  const std::vector<float> h = runAll(half);
  EXPECT_EQ(h[0], 1.0f);    // fy -0.25: row 0 only, weights 1.25 and -0.25
  EXPECT_EQ(h[1], 1.25f);   // rows 0 and 1 at 0.75 / 0.25
  EXPECT_EQ(h[31], 16.0f);  // row 15 only
  OpCase aligned = column(3);
  aligned.op.strideW = 1;  // corners aligned
  aligned.outShape = {1, 5, 1, 1};
  EXPECT_EQ(runAll(aligned), (std::vector<float>{1, 1.5f, 2, 2.5f, 3}));
  OpCase nearest = column(7);
  nearest.op.padMode = 1;
  nearest.op.strideW = nearest.op.strideH = 1;  // not read
  nearest.outShape = {1, 14, 1, 1};
  const std::vector<float> n = runAll(nearest);
  for (int y = 0; y < 14; ++y) EXPECT_EQ(n[static_cast<size_t>(y)], static_cast<float>(y / 2 + 1));
}

TEST(Layout, PadConcatCopy) {
  OpCase p;
  p.op.code = static_cast<int32_t>(OpCode::Pad);
  p.op.biasOffset = 4;  // back amount: carried, not read
  p.inShape = {1, 1, 2, 2};
  p.outShape = {1, 1, 2, 4};
  p.in = {1, 2, 3, 4};
  EXPECT_EQ(p.run(fx::nn::scalarKernels(), 9.0f), (std::vector<float>{1, 2, 0, 0, 3, 4, 0, 0}));
  p.op = {};
  p.op.code = static_cast<int32_t>(OpCode::Pad);
  p.op.strideW = p.op.padMode = 1;  // top, left
  p.inShape = {1, 2, 2, 1};
  p.outShape = {1, 4, 4, 1};
  EXPECT_EQ(p.run(fx::nn::scalarKernels(), 9.0f), (std::vector<float>{0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0}));
  p.op.weightOffset = 1;  // front: rows, columns and channels padded on both sides
  p.inShape = {1, 1, 2, 1};
  p.outShape = {1, 3, 4, 3};
  p.in = {1, 2};
  std::vector<float> want(36, 0.0f);
  want[12 + 3 + 1] = 1;
  want[12 + 6 + 1] = 2;
  EXPECT_EQ(p.run(fx::nn::scalarKernels(), 9.0f), want);

  OpCase c;
  c.op.code = static_cast<int32_t>(OpCode::Concat);
  c.op.strideW = 3;
  c.inShape = {1, 1, 2, 2};
  c.in2Shape = {1, 1, 2, 3};
  c.outShape = {1, 1, 2, 5};
  c.in = {1, 2, 3, 4};
  c.in2 = {5, 6, 7, 8, 9, 10};
  EXPECT_EQ(c.run(fx::nn::scalarKernels()), (std::vector<float>{1, 2, 5, 6, 7, 3, 4, 8, 9, 10}));
  c.op.strideW = 1;  // flat append
  EXPECT_EQ(c.run(fx::nn::scalarKernels()), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  OpCase r;
  r.op.code = static_cast<int32_t>(OpCode::Copy);
  r.inShape = {1, 2, 2, 2};
  r.outShape = {1, 1, 8, 1};
  r.in = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(r.run(fx::nn::scalarKernels()), r.in);
}

}  // namespace

namespace {

// DepthToSpace against its definition: output (y*b + dy, x*b + dx, c) is
// input (y, x, (dy*b + dx)*C + c), every output value written, on every
// build (the move is shared, the table entry is each build's).
TEST(Layout, DepthToSpaceFollowsItsDefinition) {
  struct Shape {
    int32_t h, w, c, b;
  };
  const Shape shapes[] = {{1, 1, 1, 2}, {3, 5, 1, 2}, {2, 3, 7, 2}, {4, 4, 3, 3}, {7, 2, 16, 2}, {28, 28, 32, 2},
                          {1, 4, 2, 4}};
  std::mt19937 rng(3);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.h) + "x" + std::to_string(s.w) + "x" + std::to_string(s.c) + " block " +
                 std::to_string(s.b));
    OpCase c;
    c.op.code = static_cast<int32_t>(OpCode::DepthToSpace);
    store(fx::nn::DepthToSpaceParams{s.b}, c.op);
    c.inShape = {1, s.h, s.w, s.c * s.b * s.b};
    c.outShape = {1, s.h * s.b, s.w * s.b, s.c};
    c.in = fxtest::randomValues(rng, static_cast<size_t>(fx::nn::elementCount(c.inShape)));
    const fx::nn::OpInfo* info = fx::nn::opInfo(c.op.code);
    ASSERT_EQ(info->check(c.op, fx::nn::OpShapes{c.inShape, c.inShape, c.outShape}, 0), nullptr);
    std::vector<float> expected(static_cast<size_t>(fx::nn::elementCount(c.outShape)));
    const int32_t cin = c.inShape.c, wout = c.outShape.w;
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x)
        for (int32_t dy = 0; dy < s.b; ++dy)
          for (int32_t dx = 0; dx < s.b; ++dx)
            for (int32_t ch = 0; ch < s.c; ++ch)
              expected[static_cast<size_t>(((y * s.b + dy) * wout + x * s.b + dx) * s.c + ch)] =
                  c.in[static_cast<size_t>((y * s.w + x) * cin + (dy * s.b + dx) * s.c + ch)];
    for (const fx::nn::Kernels* k : builds()) {
      const std::vector<float> got = c.run(*k, std::numeric_limits<float>::quiet_NaN());
      EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(float))) << k->name;
    }
  }
  // Shapes the block size does not explain are refused before any kernel runs.
  fx::OpDesc op{};
  op.code = static_cast<int32_t>(OpCode::DepthToSpace);
  const fx::nn::OpInfo* info = fx::nn::opInfo(op.code);
  store(fx::nn::DepthToSpaceParams{2}, op);
  EXPECT_NE(info->check(op, {{1, 2, 2, 8}, {1, 2, 2, 8}, {1, 4, 4, 3}}, 0), nullptr);
  EXPECT_NE(info->check(op, {{1, 2, 2, 8}, {1, 2, 2, 8}, {1, 4, 3, 2}}, 0), nullptr);
  store(fx::nn::DepthToSpaceParams{0}, op);
  EXPECT_NE(info->check(op, {{1, 2, 2, 8}, {1, 2, 2, 8}, {1, 0, 0, 8}}, 0), nullptr);
}

}  // namespace
