// The converter on hand-built model files and on damaged real ones.
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "convert.h"
#include "nn/check.h"
#include "nn/half.h"
#include "nn/net.h"

namespace {

using Off = flatbuffers::Offset<void>;
constexpr flatbuffers::voffset_t field(int i) { return static_cast<flatbuffers::voffset_t>(4 + 2 * i); }

// A small model: input -> DEQUANTIZE x2 -> one convolution-like op.
struct Tiny {
  int32_t code = 3;                        // CONV_2D
  std::vector<int32_t> input{1, 4, 4, 2};  // NHWC
  std::vector<int32_t> output{1, 4, 4, 3};
  std::vector<int32_t> filter{3, 1, 1, 2};
  int8_t weightType = 1;  // float16
  int32_t dilation = 1;
  int32_t multiplier = 0;

  std::vector<uint8_t> build() const {
    flatbuffers::FlatBufferBuilder b;
    auto vecI = [&](const std::vector<int32_t>& v) { return b.CreateVector(v).Union(); };
    auto table = [&](auto fill) {
      const auto start = b.StartTable();
      fill();
      return Off(b.EndTable(start));
    };
    int64_t filterCount = 1;
    for (int32_t d : filter) filterCount *= d;
    const int32_t cout = filter[0] == 1 ? filter[3] : filter[0];
    std::vector<uint8_t> w(static_cast<size_t>(filterCount) * (weightType == 1 ? 2 : 4), 0x3C);
    std::vector<uint8_t> bias(static_cast<size_t>(cout) * 2, 0);
    std::vector<Off> buffers;
    buffers.push_back(table([] {}));
    for (const auto* bytes : {&w, &bias}) {
      const auto data = b.CreateVector(*bytes).Union();
      buffers.push_back(table([&] { b.AddOffset(field(0), data); }));
    }
    struct T {
      std::vector<int32_t> shape;
      int8_t type;
      uint32_t buffer;
    };
    const std::vector<T> ts = {{input, 0, 0},  {filter, weightType, 1}, {{cout}, 1, 2},
                               {filter, 0, 0}, {{cout}, 0, 0},         {output, 0, 0}};
    std::vector<Off> tensors;
    for (const T& t : ts) {
      const auto shape = vecI(t.shape);
      tensors.push_back(table([&] {
        b.AddOffset(field(0), shape);
        b.AddElement<int8_t>(field(1), t.type, 0);
        b.AddElement<uint32_t>(field(2), t.buffer, 0);
      }));
    }
    const bool direct = weightType != 1;  // no DEQUANTIZE for float32 weights
    std::vector<Off> ops;
    if (!direct) {
      for (int k = 0; k < 2; ++k) {
        const auto in = vecI({1 + k}), out = vecI({3 + k});
        ops.push_back(table([&] {
          b.AddElement<uint32_t>(field(0), 0, 0);
          b.AddOffset(field(1), in);
          b.AddOffset(field(2), out);
        }));
      }
    }
    const auto options = table([&] {
      const bool dw = code == 4;
      b.AddElement<int32_t>(field(1), 1, 0);
      b.AddElement<int32_t>(field(2), 1, 0);
      if (dw) b.AddElement<int32_t>(field(3), multiplier, 0);
      b.AddElement<int32_t>(field(dw ? 5 : 4), dilation, 1);
      b.AddElement<int32_t>(field(dw ? 6 : 5), dilation, 1);
    });
    const auto in = vecI({0, direct ? 1 : 3, direct ? 2 : 4}), out = vecI({5});
    ops.push_back(table([&] {
      b.AddElement<uint32_t>(field(0), 1, 0);
      b.AddOffset(field(1), in);
      b.AddOffset(field(2), out);
      b.AddOffset(field(4), options);
    }));
    const auto tensorsV = b.CreateVector(tensors).Union(), opsV = b.CreateVector(ops).Union();
    const auto sgIn = vecI({0}), sgOut = vecI({5});
    const Off sg = table([&] {
      b.AddOffset(field(0), tensorsV);
      b.AddOffset(field(1), sgIn);
      b.AddOffset(field(2), sgOut);
      b.AddOffset(field(3), opsV);
    });
    std::vector<Off> codes;
    for (int32_t c : {6, code}) codes.push_back(table([&] { b.AddElement<int32_t>(field(3), c, 0); }));
    const auto codesV = b.CreateVector(codes).Union(), sgs = b.CreateVector(std::vector<Off>{sg}).Union(),
               bufs = b.CreateVector(buffers).Union();
    const Off model = table([&] {
      b.AddElement<uint32_t>(field(0), 3, 0);
      b.AddOffset(field(1), codesV);
      b.AddOffset(field(2), sgs);
      b.AddOffset(field(4), bufs);
    });
    b.Finish(model);
    return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
  }
};

std::string convertError(const std::vector<uint8_t>& file) {
  fxm::Tables t;
  std::string error;
  return fxm::convertTflite(file.data(), file.size(), t, error) ? std::string() : error;
}

TEST(Convert, TinyModel) {
  const std::vector<uint8_t> file = Tiny{}.build();
  fxm::Tables t;
  std::string error;
  ASSERT_TRUE(fxm::convertTflite(file.data(), file.size(), t, error)) << error;
  ASSERT_EQ(t.tensors.size(), 2u);
  ASSERT_EQ(t.ops.size(), 1u);
  EXPECT_EQ(t.weights.size(), 9u);  // 3x1x1x2 weights, 3 bias values
  EXPECT_EQ(t.weights[0], 0x3C3C);
  EXPECT_EQ(t.ops[0].weightOffset, 0);
  EXPECT_EQ(t.ops[0].biasOffset, 6);
}

TEST(Convert, RefusesWhatItCannotExpress) {
  struct Case {
    const char* what;
    Tiny model;
    const char* message;
  };
  std::vector<Case> cases;
  Tiny t;
  t.code = 9;  // FULLY_CONNECTED
  cases.push_back({"unknown operator", t, "operator 2 (builtin operator 9)"});
  t = Tiny{};
  t.dilation = 2;
  cases.push_back({"dilation", t, "operator 2 (CONV_2D): dilation"});
  t = Tiny{};
  t.weightType = 0;
  cases.push_back({"float32 weights", t, "operator 0 (CONV_2D): weights are not float16"});
  t = Tiny{};
  t.input = {1, 1, 4, 4, 2};
  cases.push_back({"five dimensions", t, "more than 4 dimensions"});
  t = Tiny{};
  t.code = 4;
  t.filter = {1, 1, 1, 4};
  t.output = {1, 4, 4, 4};
  t.multiplier = 2;
  cases.push_back({"depth multiplier", t, "operator 2 (DEPTHWISE_CONV_2D): depth multiplier"});
  t = Tiny{};
  t.output = {1, 4, 5, 3};
  cases.push_back({"inconsistent shape", t, "operator 2 (CONV_2D): output size"});
  for (const Case& c : cases) {
    const std::string e = convertError(c.model.build());
    EXPECT_NE(e.find(c.message), std::string::npos) << c.what << ": " << e;
  }
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Truncated and corrupted copies of a real model: each gives an error or
// tables that check out and run; nothing reads outside the file.
TEST(Convert, DamagedFiles) {
  const std::vector<uint8_t> good = readFile(FX_MODEL_DIR "/face_detection/face_detection_short_range.tflite");
  ASSERT_GT(good.size(), 1000u);
  int refused = 0, accepted = 0, ran = 0;
  auto attempt = [&](const std::vector<uint8_t>& file) {
    // An exactly-sized heap copy so that any overread hits the sanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[file.size() ? file.size() : 1]);
    std::copy(file.begin(), file.end(), copy.get());
    fxm::Tables t;
    std::string error;
    if (!fxm::convertTflite(copy.get(), file.size(), t, error)) {
      EXPECT_FALSE(error.empty());
      ++refused;
      return;
    }
    ++accepted;
    std::string why;
    ASSERT_TRUE(fx::checkModel(t.desc(), why)) << why;
    if (ran < 12) {
      ++ran;
      fx::Net net;
      net.load(t.desc());
      net.run();
    }
  };
  for (size_t n = 0; n < 600; ++n) attempt(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
  for (size_t n = 600; n < good.size(); n += 997)
    attempt(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
  std::mt19937 rng(42);
  std::uniform_int_distribution<size_t> pos(0, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 1500; ++i) {
    std::vector<uint8_t> f = good;
    const int flips = 1 + i % 4;
    for (int k = 0; k < flips; ++k) {
      // Most of the file is weights; aim half the flips at the first 8 KB,
      // where the tables and offsets live.
      const size_t p = (k + i) % 2 ? pos(rng) % 8192 : pos(rng);
      f[p] = static_cast<uint8_t>(byte(rng));
    }
    attempt(f);
  }
  EXPECT_GT(refused, 600);
  EXPECT_GT(accepted, 0);
}

}  // namespace
