// The converter on hand-built model files and on damaged real ones.
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "alloc_count.h"
#include "nn/check.h"
#include "nn/half.h"
#include "nn/net.h"
#include "tools/fxconvert/convert_command.h"
#include "tools/fxconvert/emit_source.h"
#include "tools/fxconvert/lower.h"

namespace {

using Off = flatbuffers::Offset<void>;
// Offset of field i in a flatbuffer vtable: the first two slots hold the vtable and object sizes,
// so field 0 is at byte 4, field 1 at 6, field 4 at 12.
constexpr flatbuffers::voffset_t field(int i) { return static_cast<flatbuffers::voffset_t>(4 + 2 * i); }

// A small model: input -> DEQUANTIZE x2 -> one convolution-like op.
struct Tiny {
  int32_t code = 3;                        // CONV_2D
  // Shapes are written as given, so a test can set five dimensions or a width that disagrees with
  // the filter.
  std::vector<int32_t> input{1, 4, 4, 2};  // NHWC
  std::vector<int32_t> output{1, 4, 4, 3};
  std::vector<int32_t> filter{3, 1, 1, 2};
  int8_t weightType = 1;  // float16
  int32_t dilation = 1;
  // Written only when code is 4 (depthwise), into the options field that precedes dilation.
  int32_t multiplier = 0;

  // Lays out buffers 0 (empty), 1 (weights) and 2 (bias), six tensors, the operators, one subgraph
  // and the model. Every vector and sub-table is created before the table that points at it,
  // because the builder cannot start a table while another is open; that is why vecI and the
  // options table are called outside the enclosing table lambdas.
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
    // Depthwise filters are [1, h, w, c] and carry the output channels last; the others carry them
    // first. With the default {3, 1, 1, 2}, cout is 3.
    const int32_t cout = filter[0] == 1 ? filter[3] : filter[0];
    // Every byte is 0x3C, so each float16 value reads as 0x3C3C, which TinyModel checks; float32
    // weights take four bytes per value.
    std::vector<uint8_t> w(static_cast<size_t>(filterCount) * (weightType == 1 ? 2 : 4), 0x3C);
    std::vector<uint8_t> bias(static_cast<size_t>(cout) * 2, 0);
    std::vector<Off> buffers;
    // Buffer 0 has no data, so tensors that point at it carry no stored values.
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
    // Tensor 0 is the input, 1 and 2 the stored filter and float16 bias, 3 and 4 their float32
    // dequantized copies, 5 the output.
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
    // Without DEQUANTIZE the convolution becomes operator 0 and reads tensors 1 and 2 itself; with
    // it, it is operator 2. This is why the float32 case expects "operator 0" and the others
    // "operator 2".
    const bool direct = weightType != 1;  // no DEQUANTIZE for float32 weights
    std::vector<Off> ops;
    if (!direct) {
      for (int k = 0; k < 2; ++k) {
        // The two DEQUANTIZE operators map tensor 1 to 3 and tensor 2 to 4.
        const auto in = vecI({1 + k}), out = vecI({3 + k});
        ops.push_back(table([&] {
          // Operator code index 0 is the first entry of the code list built below.
          b.AddElement<uint32_t>(field(0), 0, 0);
          b.AddOffset(field(1), in);
          b.AddOffset(field(2), out);
        }));
      }
    }
    const auto options = table([&] {
      const bool dw = code == 4;
      // Strides of 1 are written because their default here is 0; a dilation equal to its default
      // of 1 is left out of the table by the builder.
      b.AddElement<int32_t>(field(1), 1, 0);
      b.AddElement<int32_t>(field(2), 1, 0);
      if (dw) b.AddElement<int32_t>(field(3), multiplier, 0);
      b.AddElement<int32_t>(field(dw ? 5 : 4), dilation, 1);
      b.AddElement<int32_t>(field(dw ? 6 : 5), dilation, 1);
    });
    const auto in = vecI({0, direct ? 1 : 3, direct ? 2 : 4}), out = vecI({5});
    ops.push_back(table([&] {
      // Code index 1 is the operator under test (code).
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
    // The code list holds the DEQUANTIZE code first and then code, each in the builtin-code field
    // 3.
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

// Returns an empty string when conversion succeeds, so a case that converts when it should be
// refused fails its substring check.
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
  // The DEQUANTIZE operators and their tensors fold into the weight table, leaving the input and
  // output tensors and one operator.
  ASSERT_EQ(t.tensors.size(), 2u);
  ASSERT_EQ(t.ops.size(), 1u);
  EXPECT_EQ(t.weights.size(), 9u);  // 3x1x1x2 weights, 3 bias values
  EXPECT_EQ(t.weights[0], 0x3C3C);
  EXPECT_EQ(t.ops[0].weightOffset, 0);
  // Filter values come first (3 x 1 x 1 x 2 = 6), then the 3 bias values, so the bias starts at
  // word 6.
  EXPECT_EQ(t.ops[0].biasOffset, 6);
}

TEST(Convert, RefusesWhatItCannotExpress) {
  struct Case {
    const char* what;
    Tiny model;
    const char* message;
  };
  std::vector<Case> cases;
  // Each case starts again from a default Tiny, so only one property differs from the model that
  // converts.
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
  // A depthwise filter [1, 1, 1, 4] gives cout 4 from its last dimension, matching the output's 4
  // channels, so only the multiplier of 2 is wrong.
  t.filter = {1, 1, 1, 4};
  t.output = {1, 4, 4, 4};
  t.multiplier = 2;
  cases.push_back({"depth multiplier", t, "operator 2 (DEPTHWISE_CONV_2D): depth multiplier"});
  t = Tiny{};
  // A 1x1 filter with stride 1 on a 4x4 input must give a 4x4 output; width 5 contradicts it.
  t.output = {1, 4, 5, 3};
  cases.push_back({"inconsistent shape", t, "operator 2 (CONV_2D): output size"});
  for (const Case& c : cases) {
    const std::string e = convertError(c.model.build());
    EXPECT_NE(e.find(c.message), std::string::npos) << c.what << ": " << e;
  }
}

// Gives an empty vector when the file cannot be opened, which the size checks in the callers then
// catch.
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
    // Conversion is handed the copy, not file, so reads past its end land outside an allocation of
    // exactly that size.
    std::copy(file.begin(), file.end(), copy.get());
    fxm::Tables t;
    std::string error;
    // A refusal must always come with a message.
    if (!fxm::convertTflite(copy.get(), file.size(), t, error)) {
      EXPECT_FALSE(error.empty());
      ++refused;
      return;
    }
    ++accepted;
    std::string why;
    // ASSERT_TRUE here returns only from the lambda, so later copies are still tried after a
    // failure.
    ASSERT_TRUE(fx::nn::checkModel(t.desc(), why)) << why;
    // Only the first 12 accepted copies are run, to bound the test's time.
    if (ran < 12) {
      ++ran;
      fx::Net net;
      net.load(t.desc());
      net.run();
    }
  };
  // Every prefix of up to 600 bytes, then one every 997 bytes up to the full length.
  for (size_t n = 0; n < 600; ++n) attempt(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
  for (size_t n = 600; n < good.size(); n += 997)
    attempt(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
  // Fixed seeds make every run flip the same bytes, so a failure can be reproduced.
  std::mt19937 rng(42);
  std::uniform_int_distribution<size_t> pos(0, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 1500; ++i) {
    std::vector<uint8_t> f = good;
    // One to four changed bytes, in turn: i = 0 changes one, i = 3 four, i = 4 one again.
    const int flips = 1 + i % 4;
    for (int k = 0; k < flips; ++k) {
      // Most of the file is weights; aim half the flips at the first 8 KB,
      // where the tables and offsets live.
      const size_t p = (k + i) % 2 ? pos(rng) % 8192 : pos(rng);
      f[p] = static_cast<uint8_t>(byte(rng));
    }
    attempt(f);
  }
  // Most of the 600 short prefixes alone must be refused; at least one copy must still convert.
  EXPECT_GT(refused, 600);
  EXPECT_GT(accepted, 0);
}

// The pose detector (sparse weights, DENSIFY, DEPTH_TO_SPACE, joins of many
// inputs) with bytes changed where its tables, sparsity descriptions,
// segments and indices lie (after the weights): each copy is refused with a
// message or converts to tables that check out; nothing reads outside.
TEST(Convert, DamagedSparseDetector) {
  // The model sits inside a packed asset file; the loader script lists where it starts and ends.
  const std::vector<uint8_t> package = readFile(FX_MODEL_DIR "/pose/pose_solution_packed_assets.data");
  const std::vector<uint8_t> loader = readFile(FX_MODEL_DIR "/pose/pose_solution_packed_assets_loader.js");
  uint64_t start = 0, end = 0;
  std::string error;
  ASSERT_TRUE(fxm::packedRange(std::string(loader.begin(), loader.end()), "pose_detection.tflite", package.size(),
                               start, end, error))
      << error;
  const std::vector<uint8_t> good(package.begin() + static_cast<long>(start), package.begin() + static_cast<long>(end));
  fxm::Tables t;
  ASSERT_TRUE(fxm::convertTflite(good.data(), good.size(), t, error)) << error;
  // The weights end about 1.85 MB in; the flatbuffer tables follow.
  const size_t tables = good.size() - 100000;
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pos(tables, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  int refused = 0, accepted = 0;
  for (int i = 0; i < 60; ++i) {
    std::vector<uint8_t> f = good;
    // k runs from 0 to i % 3, so one to three bytes change per copy.
    for (int k = 0; k <= i % 3; ++k) f[pos(rng)] = static_cast<uint8_t>(byte(rng));
    // Exactly sized heap copy, as in DamagedFiles, so that any overread lands outside the
    // allocation.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[f.size()]);
    std::copy(f.begin(), f.end(), copy.get());
    if (!fxm::convertTflite(copy.get(), f.size(), t, error)) {
      EXPECT_FALSE(error.empty());
      ++refused;
      continue;
    }
    ++accepted;
    std::string why;
    ASSERT_TRUE(fx::nn::checkModel(t.desc(), why)) << why;
  }
  EXPECT_GT(refused, 30);  // seen: 57 of 60
}

// Pieces of a model file for what Tiny cannot express: pooling, the custom
// transpose convolution, and hostile files whose entries share one table.
struct File {
  // One builder per file, assembled with the same field layout as Tiny.
  flatbuffers::FlatBufferBuilder b;

  template <typename F>
  Off table(F fill) {
    const auto start = b.StartTable();
    fill();
    return Off(b.EndTable(start));
  }
  Off ints(const std::vector<int32_t>& v) { return b.CreateVector(v).Union(); }
  Off bytes(const std::vector<uint8_t>& v) { return b.CreateVector(v).Union(); }
  Off text(const std::string& v) { return b.CreateString(v).Union(); }
  Off offsets(const std::vector<Off>& v) { return b.CreateVector(v).Union(); }

  // An empty name offset leaves field 3 out, because the builder skips null offsets.
  Off tensor(const std::vector<int32_t>& shape, int8_t type, uint32_t buffer, Off name = {}) {
    const Off s = ints(shape);
    return table([&] {
      b.AddOffset(field(0), s);
      b.AddElement<int8_t>(field(1), type, 0);
      b.AddElement<uint32_t>(field(2), buffer, 0);
      b.AddOffset(field(3), name);
    });
  }
  // Field 1 is the custom code name, field 3 the builtin code.
  Off code(int32_t builtin, Off custom = {}) {
    return table([&] {
      b.AddOffset(field(1), custom);
      b.AddElement<int32_t>(field(3), builtin, 0);
    });
  }
  // Field 4 holds builtin options and field 5 custom options; either may be left empty.
  Off op(uint32_t code, Off inputs, Off outputs, Off options = {}, Off customOptions = {}) {
    return table([&] {
      b.AddElement<uint32_t>(field(0), code, 0);
      b.AddOffset(field(1), inputs);
      b.AddOffset(field(2), outputs);
      b.AddOffset(field(4), options);
      b.AddOffset(field(5), customOptions);
    });
  }
  // No data means a buffer table without a data field, like Tiny's buffer 0.
  Off buffer(const std::vector<uint8_t>& data) {
    const Off d = data.empty() ? Off() : bytes(data);
    return table([&] { b.AddOffset(field(0), d); });
  }
  // tensors and ops are vectors the caller has already built, so a test can repeat one offset in
  // them; the input and output lists are built here from indices.
  std::vector<uint8_t> finish(const std::vector<Off>& codes, Off tensors, const std::vector<int32_t>& in,
                              const std::vector<int32_t>& out, Off ops, const std::vector<Off>& buffers) {
    const Off sgIn = ints(in), sgOut = ints(out);
    const Off sg = table([&] {
      b.AddOffset(field(0), tensors);
      b.AddOffset(field(1), sgIn);
      b.AddOffset(field(2), sgOut);
      b.AddOffset(field(3), ops);
    });
    const Off codesV = offsets(codes), sgs = offsets({sg}), bufs = offsets(buffers);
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

// A few tens of kilobytes whose many vector entries all point at one table
// with a long shape, name, input list, custom options or custom code: read
// entry by entry they would decode to tens of megabytes (and a file of a few
// megabytes to terabytes). The reader refuses them from one budget for the
// whole file, before the memory is taken.
TEST(Convert, RefusesFilesThatRepeatOneTableManyTimes) {
  // 8192 entries x 2048 int32 values comes to 64 MB decoded, and 8192 x 4096 bytes of text to 32
  // MB, while the file holds each long part only once.
  constexpr size_t kEntries = 8192;
  constexpr int32_t kLong = 2048;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  std::vector<Case> cases;
  const std::vector<int32_t> longInts(kLong, 1);
  const std::string longText(2 * kLong, 'x');
  // An empty operator list, for the cases where repetition sits in the tensors.
  auto plainOps = [](File& f) { return f.offsets({}); };
  {
    File f;
    const Off t = f.tensor(longInts, 0, 0);
    const Off ops = plainOps(f);
    // The tensor vector holds 8192 copies of one offset, so its 2048-value shape is stored once
    // but referred to 8192 times.
    cases.push_back({"tensor shape", f.finish({f.code(0)}, f.offsets(std::vector<Off>(kEntries, t)), {0}, {0}, ops,
                                              {f.buffer({})})});
  }
  {
    File f;
    const Off t = f.tensor({1, 2, 2, 1}, 0, 0, f.text(longText));
    const Off ops = plainOps(f);
    cases.push_back({"tensor name", f.finish({f.code(0)}, f.offsets(std::vector<Off>(kEntries, t)), {0}, {0}, ops,
                                             {f.buffer({})})});
  }
  {
    File f;
    const Off t = f.tensor({1, 2, 2, 1}, 0, 0);
    // One operator listing tensor 0 as 2048 inputs, repeated 8192 times in the operator list.
    const Off o = f.op(0, f.ints(std::vector<int32_t>(kLong, 0)), f.ints({0}));
    cases.push_back({"operator inputs", f.finish({f.code(0)}, f.offsets({t}), {0}, {0},
                                                 f.offsets(std::vector<Off>(kEntries, o)), {f.buffer({})})});
  }
  {
    File f;
    const Off t = f.tensor({1, 2, 2, 1}, 0, 0);
    // Each repeated operator carries the same 4096 bytes of custom options.
    const Off o = f.op(0, f.ints({0}), f.ints({0}), {}, f.bytes(std::vector<uint8_t>(2 * kLong, 7)));
    cases.push_back({"custom options", f.finish({f.code(32)}, f.offsets({t}), {0}, {0},
                                                f.offsets(std::vector<Off>(kEntries, o)), {f.buffer({})})});
  }
  {
    File f;
    const Off t = f.tensor({1, 2, 2, 1}, 0, 0);
    // One custom code whose name is 4096 characters long, used by 8192 operators.
    const Off c = f.code(32, f.text(longText));
    const Off o = f.op(0, f.ints({0}), f.ints({0}));
    cases.push_back({"custom code", f.finish({c}, f.offsets({t}), {0}, {0}, f.offsets(std::vector<Off>(kEntries, o)),
                                             {f.buffer({})})});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Keeping every file under 64 KB makes the gap between file size and decoded size at least 500
    // to 1.
    ASSERT_LT(c.file.size(), 64u * 1024);
    std::string e;
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    {
      // Counts only this thread's allocations, and only inside this block; bytes is read before
      // the counter is destroyed.
      const fxtest::CountAllocations count;
      e = convertError(c.file);
      bytes = count.bytes();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(e.find(std::string("decoding ") + c.what + " exceeds the limit"), std::string::npos) << e;
    // Unchecked, each of these takes 32 to 64 MB.
    EXPECT_LT(bytes, 8u * 1024 * 1024 + 16 * c.file.size());
    EXPECT_LT(seconds, 5.0);
  }
}

// Chained 1x1 convolutions that all name one float16 filter of 64x64
// values: one is an ordinary model, sixteen copy the 8 KB filter into a
// weight table larger than the file.
std::vector<uint8_t> sharedFilterChain(int32_t ops) {
  // Tensor 0 is the input, tensor 1 the shared filter, and tensors 2 to ops + 1 the outputs of
  // each step. Operator k reads tensor 0 when k is 0 and tensor k + 1 otherwise, and writes k + 2.
  // With ops = 2 this is 0 -> 2 -> 3, and 3 is the model output. The same act table is reused for
  // every activation tensor.
  File f;
  const Off act = f.tensor({1, 1, 1, 64}, 0, 0);
  const Off filter = f.tensor({64, 1, 1, 64}, 1, 1);
  std::vector<Off> tensors{act, filter};
  for (int32_t k = 0; k < ops; ++k) tensors.push_back(act);
  const Off options = f.table([&] {
    f.b.AddElement<int32_t>(field(1), 1, 0);
    f.b.AddElement<int32_t>(field(2), 1, 0);
  });
  std::vector<Off> opList;
  // Each operator names filter tensor 1 and gives no bias.
  for (int32_t k = 0; k < ops; ++k) opList.push_back(f.op(0, f.ints({k == 0 ? 0 : k + 1, 1}), f.ints({k + 2}), options));
  const Off tensorsV = f.offsets(tensors), opsV = f.offsets(opList);
  // Buffer 1 holds 64 x 64 float16 values, 8192 bytes of 0x3C.
  return f.finish({f.code(3)}, tensorsV, {0}, {ops + 1}, opsV,
                  {f.buffer({}), f.buffer(std::vector<uint8_t>(64 * 64 * 2, 0x3C))});
}

TEST(Convert, WeightTableIsHeldToTheFileSize) {
  const std::vector<uint8_t> one = sharedFilterChain(1);
  fxm::Tables t;
  std::string error;
  ASSERT_TRUE(fxm::convertTflite(one.data(), one.size(), t, error)) << error;
  // One operator copies the filter once: 4096 words and no bias.
  EXPECT_EQ(t.weights.size(), 4096u);
  const std::vector<uint8_t> many = sharedFilterChain(16);
  ASSERT_LT(many.size(), 16u * 1024);
  // The expected message places the first overflow at the third operator: 3 x 4096 = 12288 words
  // exceed the file size, while the 8192 words of the first two do not.
  const std::string e = convertError(many);
  EXPECT_NE(e.find("operator 2 (CONV_2D): the weight table would exceed " + std::to_string(many.size()) + " words"),
            std::string::npos)
      << e;
}

// The custom transpose convolution with filter dimensions at the limit of a
// tensor dimension (65536 each): their product overflows 64 bits, so the
// kernel size must be refused before the weight count is formed.
TEST(Convert, RefusesTransposeKernelsOutOfRange) {
  struct Case {
    const char* what;
    // SAME and VALID take 1 and 2 here, unlike the pooling test below.
    int32_t padding;  // 1 SAME, 2 VALID
    std::vector<int32_t> in, out;
  };
  constexpr int32_t kBig = 1 << 16;
  const Case cases[] = {{"same", 1, {1, 1, 1, kBig}, {1, 1, 1, kBig}},
                        {"valid", 2, {1, 1, 1, kBig}, {1, kBig, kBig, kBig}},
                        {"same, small channels", 1, {1, 2, 2, 1}, {1, 4, 4, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    File f;
    const int32_t cout = c.out[3], cin = c.in[3];
    std::vector<uint8_t> options;
    // The custom options are three little-endian int32 values: padding, then the width and height
    // strides. SAME derives each stride from the output/input ratio, for example 4 / 2 = 2 in the
    // small case; VALID uses 1.
    for (int32_t v : {c.padding, c.padding == 1 ? c.out[2] / c.in[2] : 1, c.padding == 1 ? c.out[1] / c.in[1] : 1})
      for (int k = 0; k < 4; ++k) options.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
    // The filter is [cout, 65536, 65536, cin] with no data. For the first case that is 2^64
    // values; the third case, 1 x 65536 x 65536 x 1 = 2^32, shows the kernel size is refused even
    // when the count would fit.
    const Off tensors = f.offsets({f.tensor(c.in, 0, 0), f.tensor({cout, kBig, kBig, cin}, 1, 0), f.tensor(c.out, 0, 0)});
    const Off o = f.op(0, f.ints({0, 1}), f.ints({2}), {}, f.bytes(options));
    const Off code = f.code(32, f.text("Convolution2DTransposeBias"));
    // Operator index 0 names the one custom code, so the error names operator 0 by its custom
    // name.
    const std::string e = convertError(f.finish({code}, tensors, {0}, {2}, f.offsets({o}), {f.buffer({})}));
    EXPECT_NE(e.find("operator 0 (CUSTOM Convolution2DTransposeBias): kernel size out of range"), std::string::npos)
        << e;
  }
}

// AVERAGE_POOL_2D with a window as large as the picture is the channel mean
// only when it yields one value per channel; with SAME padding and a small
// stride it is an ordinary pooling.
TEST(Convert, WholePictureWindowIsMeanOnlyForOneValue) {
  struct Case {
    // Pooling uses 0 for SAME and 1 for VALID, unlike the transpose options above.
    int8_t padding;  // 0 SAME, 1 VALID
    int32_t stride, outSize;
    fx::OpCode code;
  };
  // On a 4x4 input with a 4x4 window, SAME with stride 1 or 2 gives 4x4 or 2x2 outputs and stays
  // pooling; VALID with stride 1, or SAME with stride 4, gives one value per channel and becomes a
  // mean.
  const Case cases[] = {{0, 1, 4, fx::OpCode::AvgPool},
                        {0, 2, 2, fx::OpCode::AvgPool},
                        {1, 1, 1, fx::OpCode::Mean},
                        {0, 4, 1, fx::OpCode::Mean}};
  for (const Case& c : cases) {
    SCOPED_TRACE("padding " + std::to_string(c.padding) + ", stride " + std::to_string(c.stride));
    File f;
    const Off tensors = f.offsets({f.tensor({1, 4, 4, 3}, 0, 0), f.tensor({1, c.outSize, c.outSize, 3}, 0, 0)});
    const Off options = f.table([&] {
      // Padding in field 0, strides in fields 1 and 2, and window width and height (4) in fields 3
      // and 4.
      f.b.AddElement<int8_t>(field(0), c.padding, 0);
      f.b.AddElement<int32_t>(field(1), c.stride, 0);
      f.b.AddElement<int32_t>(field(2), c.stride, 0);
      f.b.AddElement<int32_t>(field(3), 4, 0);
      f.b.AddElement<int32_t>(field(4), 4, 0);
    });
    const Off o = f.op(0, f.ints({0}), f.ints({1}), options);
    const std::vector<uint8_t> file = f.finish({f.code(1)}, tensors, {0}, {1}, f.offsets({o}), {f.buffer({})});
    fxm::Tables t;
    std::string error;
    ASSERT_TRUE(fxm::convertTflite(file.data(), file.size(), t, error)) << error;
    ASSERT_EQ(t.ops.size(), 1u);
    EXPECT_EQ(t.ops[0].code, static_cast<int32_t>(c.code));
    // Averages of ones are ones, padding left out of the count.
    fx::Net net;
    net.load(t.desc());
    // 4 x 4 x 3 = 48 input values.
    std::fill(net.input(), net.input() + 48, 1.0f);
    net.run();
    for (int i = 0; i < c.outSize * c.outSize * 3; ++i) ASSERT_EQ(net.output(0)[i], 1.0f) << i;
  }
}

// The name includes the process id, and the directory is emptied first, so files left from an
// earlier run cannot satisfy the is_empty check below.
std::string scratchDir(const char* name) {
  const std::filesystem::path d = std::filesystem::path(testing::TempDir()) /
                                  (std::string("fxconvert-") + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d.string();
}

TEST(Convert, SourceNameMustBeAnIdentifier) {
  const std::string dir = scratchDir("names");
  const fxm::Tables t;
  // Refused names cover the empty name, a leading digit, punctuation and spaces, C++ keywords,
  // reserved forms with a double underscore or an underscore before a capital, names the generated
  // file uses itself, and a path.
  for (const char* bad : {"", "9lives", "k-Seg", "k Seg", "int", "class", "__k", "_Kx", "k__x", "kWeights", "OpDesc",
                          "../kSeg"}) {
    std::string error;
    EXPECT_FALSE(fxm::writeSource(t, bad, dir, error)) << bad;
    EXPECT_NE(error.find("is not a C++ identifier"), std::string::npos) << bad << ": " << error;
  }
  // Refused names must not have written anything, not even a temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  for (const char* good : {"kSeg_256", "_k", "seg"}) {
    std::string error;
    EXPECT_TRUE(fxm::writeSource(t, good, dir, error)) << good << ": " << error;
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + good + ".cpp")) << good;
  }
  std::filesystem::remove_all(dir);
}

// A write that fails only when the stream is closed (its last bytes are
// buffered until then) must not leave a truncated source in place.
TEST(Convert, FailedWriteLeavesNoSource) {
  // On Linux, /dev/full can be opened but every write to it fails for lack of space.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string dir = scratchDir("full");
  // The writer's temporary name is made to point at /dev/full, so its output is buffered and only
  // fails when it is flushed at close.
  std::filesystem::create_symlink("/dev/full", dir + "/kFull.cpp.tmp");
  fxm::Tables t;
  // One tensor gives the source something to write.
  t.tensors.push_back({1, 1, 1, 1});
  std::string error;
  EXPECT_FALSE(fxm::writeSource(t, "kFull", dir, error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir + "/kFull.cpp"));
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A model of four outputs built from the operators the pose networks add:
// DEPTH_TO_SPACE, a sparse float16 filter through DENSIFY and DEQUANTIZE, a
// CONCATENATION of three inputs; one output (the Logistic) and the join are
// only needed when kept.
//   in [1,2,2,8] -DEPTH_TO_SPACE 2-> s [1,4,4,2] -RELU-> r "Identity_2"
//   s, densified filter [3,1,1,2] -CONV_2D-> c [1,4,4,3] "Identity" -LOGISTIC-> "Identity_1"
//   r, c, s -CONCATENATION axis 3-> j [1,4,4,7] "Identity_3"
// The filter rows are (1, 0), (0, 0), (2, -0.5); the empty row is not stored.
std::vector<uint8_t> fourOutputModel() {
  File f;
  // The block size of 2 for DEPTH_TO_SPACE.
  const Off one = f.table([&] { f.b.AddElement<int32_t>(field(0), 2, 0); });  // block size
  // Compressed output channels: segments [0, 2] (int32), indices [0, 2] (uint8).
  const Off segValues = f.ints({0, 2});
  const Off segments = f.table([&] { f.b.AddOffset(field(0), segValues); });
  const Off idxValues = f.bytes({0, 2});
  const Off indices = f.table([&] { f.b.AddOffset(field(0), idxValues); });
  std::vector<Off> dims;
  // The first dimension, the 3 output channels, is compressed. Segments [0, 2] say two rows are
  // stored and indices [0, 2] name them; the type codes 1 and 3 select the int32 segments and
  // uint8 indices given above.
  dims.push_back(f.table([&] {
    f.b.AddElement<int8_t>(field(0), 1, 0);
    f.b.AddElement<int32_t>(field(1), 3, 0);
    f.b.AddElement<uint8_t>(field(2), 1, 0);
    f.b.AddOffset(field(3), segments);
    f.b.AddElement<uint8_t>(field(4), 3, 0);
    f.b.AddOffset(field(5), indices);
  }));
  // The remaining three dimensions are dense, with sizes 1, 1 and 2.
  for (int32_t size : {1, 1, 2})
    dims.push_back(f.table([&] { f.b.AddElement<int32_t>(field(1), size, 0); }));
  const Off order = f.ints({0, 1, 2, 3}), dimsV = f.offsets(dims);
  // Traversal order is the identity; the per-dimension descriptions go in field 2.
  const Off sparsity = f.table([&] {
    f.b.AddOffset(field(0), order);
    f.b.AddOffset(field(2), dimsV);
  });
  const Off filterShape = f.ints({3, 1, 1, 2});
  // The stored filter is float16 in buffer 1, with its sparsity description in field 6.
  const Off sparseFilter = f.table([&] {
    f.b.AddOffset(field(0), filterShape);
    f.b.AddElement<int8_t>(field(1), 1, 0);
    f.b.AddElement<uint32_t>(field(2), 1, 0);
    f.b.AddOffset(field(6), sparsity);
  });
  // Tensor indices: 0 in, 1 s, 2 r, 3 the sparse filter, 4 the densified float16 filter, 5 its
  // float32 copy, 6 c, 7 the Logistic output, 8 j.
  const Off tensors = f.offsets({f.tensor({1, 2, 2, 8}, 0, 0, f.text("in")), f.tensor({1, 4, 4, 2}, 0, 0),
                                 f.tensor({1, 4, 4, 2}, 0, 0, f.text("Identity_2")), sparseFilter,
                                 f.tensor({3, 1, 1, 2}, 1, 0), f.tensor({3, 1, 1, 2}, 0, 0),
                                 f.tensor({1, 4, 4, 3}, 0, 0, f.text("Identity")),
                                 f.tensor({1, 4, 4, 3}, 0, 0, f.text("Identity_1")),
                                 f.tensor({1, 4, 4, 7}, 0, 0, f.text("Identity_3"))});
  const Off convOptions = f.table([&] {
    f.b.AddElement<int32_t>(field(1), 1, 0);
    f.b.AddElement<int32_t>(field(2), 1, 0);
  });
  const Off concatOptions = f.table([&] { f.b.AddElement<int32_t>(field(0), 3, 0); });
  // Operator code indices 0 to 6 follow the order of the codes passed to finish. The convolution's
  // input -1 means it has no bias, and the join reads r, c and s.
  const Off ops = f.offsets({f.op(0, f.ints({0}), f.ints({1}), one), f.op(1, f.ints({1}), f.ints({2})),
                             f.op(2, f.ints({3}), f.ints({4})), f.op(3, f.ints({4}), f.ints({5})),
                             f.op(4, f.ints({1, 5, -1}), f.ints({6}), convOptions), f.op(5, f.ints({6}), f.ints({7})),
                             f.op(6, f.ints({2, 6, 1}), f.ints({8}), concatOptions)});
  // Stored values in traversal order: row 0 (1, 0), row 2 (2, -0.5).
  const std::vector<uint8_t> filter = {0x00, 0x3C, 0x00, 0x00, 0x00, 0x40, 0x00, 0xB8};
  return f.finish({f.code(5), f.code(19), f.code(124), f.code(6), f.code(3), f.code(14), f.code(2)}, tensors, {0},
                  {6, 7, 2, 8}, ops, {f.buffer({}), f.buffer(filter)});
}

struct FourOutputs {
  std::vector<float> input, s, r, c, j;
  FourOutputs() {
    // The 32 inputs run from -3 to 4.75 in steps of 0.25.
    for (int i = 0; i < 32; ++i) input.push_back(0.25f * static_cast<float>(i) - 3.0f);
    // Pixel (y, x) of s takes input pixel (y / 2, x / 2) and its channel pair (y % 2) * 2 + x % 2.
    // For y 1, x 0, channel 1, the index is 0 * 8 + 2 * 2 + 1 = 5, which is -1.75.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        for (int ch = 0; ch < 2; ++ch)
          s.push_back(input[static_cast<size_t>(((y / 2) * 2 + x / 2) * 8 + ((y % 2) * 2 + x % 2) * 2 + ch)]);
    for (float v : s) r.push_back(v > 0.0f ? v : 0.0f);
    for (size_t p = 0; p < 16; ++p) {
      const float a = s[2 * p], b = s[2 * p + 1];
      // The three filter rows: (1, 0) gives a, the unstored row gives zero, and (2, -0.5) gives 2a
      // - 0.5b.
      for (float v : {a, 0.0f * a, 2.0f * a + -0.5f * b}) c.push_back(v + 0.0f);
      // Each pixel of j is r's 2 channels, then c's 3, then s's 2: the 7 channels of the join.
      for (int k = 0; k < 2; ++k) j.push_back(r[2 * p + static_cast<size_t>(k)]);
      for (int k = 0; k < 3; ++k) j.push_back(c[3 * p + static_cast<size_t>(k)]);
      for (int k = 0; k < 2; ++k) j.push_back(s[2 * p + static_cast<size_t>(k)]);
    }
  }
};

// Copies h x w x c values of output k; the batch dimension is not counted.
std::vector<float> outputOf(const fx::Net& net, int k) {
  const fx::TensorDesc d = net.shape(net.outputTensor(k));
  return std::vector<float>(net.output(k), net.output(k) + d.h * d.w * d.c);
}

TEST(Convert, ModelOfFourOutputs) {
  const std::vector<uint8_t> file = fourOutputModel();
  const FourOutputs want;
  fxm::Tables t;
  std::string error;
  ASSERT_TRUE(fxm::convertTflite(file.data(), file.size(), t, error)) << error;
  EXPECT_EQ(t.outputNames, (std::vector<std::string>{"Identity", "Identity_1", "Identity_2", "Identity_3"}));
  // The densified filter, zeros where nothing was stored, and no bias.
  EXPECT_EQ(t.weights, (std::vector<uint16_t>{0x3C00, 0, 0, 0, 0x4000, 0xB800}));
  // The join of three inputs runs as two joins of two.
  std::vector<int32_t> codes;
  for (const fx::OpDesc& o : t.ops) codes.push_back(o.code);
  using fx::OpCode;
  auto code = [](OpCode c) { return static_cast<int32_t>(c); };
  // DENSIFY and DEQUANTIZE leave no operators, since their result is the weight table, and the
  // join of three becomes two Concat operators.
  EXPECT_EQ(codes, (std::vector<int32_t>{code(OpCode::DepthToSpace), code(OpCode::Relu), code(OpCode::Conv2D),
                                         code(OpCode::Sigmoid), code(OpCode::Concat), code(OpCode::Concat)}));
  fx::Net net;
  ASSERT_TRUE(net.load(t.desc()));
  ASSERT_EQ(net.outputCount(), 4);
  std::copy(want.input.begin(), want.input.end(), net.input());
  net.run();
  EXPECT_EQ(outputOf(net, 0), want.c);
  EXPECT_EQ(outputOf(net, 2), want.r);
  EXPECT_EQ(outputOf(net, 3), want.j);
  const std::vector<float> sig = outputOf(net, 1);
  ASSERT_EQ(sig.size(), want.c.size());
  // The sigmoid is checked within 1e-6; the other outputs must match exactly.
  for (size_t i = 0; i < sig.size(); ++i) EXPECT_NEAR(sig[i], 1.0 / (1.0 + std::exp(-double(want.c[i]))), 1e-6);

  // The same through generated source: every output listed with its name.
  const std::string dir = scratchDir("outputs");
  ASSERT_TRUE(fxm::writeSource(t, "kFour", dir, error)) << error;
  std::ifstream src(dir + "/kFour.cpp");
  const std::string text((std::istreambuf_iterator<char>(src)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("kOutputNames[] = {\"Identity\", \"Identity_1\", \"Identity_2\", \"Identity_3\"}"),
            std::string::npos);
  EXPECT_NE(text.find(", 4, kOutputIds, kOutputNames};"), std::string::npos);
}

// Outputs kept by name, in the order asked for; what only the others need
// (the Logistic, the joins) is left out, and the tables check out.
TEST(Convert, KeepsTheOutputsAskedForAndWhatTheyNeed) {
  const std::vector<uint8_t> file = fourOutputModel();
  const FourOutputs want;
  fxm::Tables t;
  std::string error;
  // The outputs are kept in the order asked for, not the model's order. That leaves DepthToSpace,
  // Relu and Conv2D, and the tensors in, s, r and c.
  ASSERT_TRUE(fxm::convertTflite(file.data(), file.size(), t, error, {"Identity_2", "Identity"})) << error;
  EXPECT_EQ(t.outputNames, (std::vector<std::string>{"Identity_2", "Identity"}));
  ASSERT_EQ(t.ops.size(), 3u);
  ASSERT_EQ(t.tensors.size(), 4u);
  fx::Net net;
  ASSERT_TRUE(net.load(t.desc()));
  std::copy(want.input.begin(), want.input.end(), net.input());
  net.run();
  EXPECT_EQ(outputOf(net, 0), want.r);
  EXPECT_EQ(outputOf(net, 1), want.c);

  // Identity_2 alone needs only DepthToSpace and Relu, so the convolution and its filter are
  // dropped.
  ASSERT_TRUE(fxm::convertTflite(file.data(), file.size(), t, error, {"Identity_2"})) << error;
  EXPECT_EQ(t.ops.size(), 2u);
  EXPECT_TRUE(t.weights.empty());  // the filter is not needed

  // The names must each be asked for once and be outputs; in names a tensor that is only an input.
  const struct {
    std::vector<std::string> keep;
    const char* message;
  } refused[] = {{{"Identity", "Identity"}, "output 'Identity' is asked for twice"},
                 {{"d2s"}, "the model has no output named 'd2s'"},
                 {{"in"}, "the model has no output named 'in'"}};
  for (const auto& r : refused) {
    EXPECT_FALSE(fxm::convertTflite(file.data(), file.size(), t, error, r.keep));
    EXPECT_NE(error.find(r.message), std::string::npos) << error;
  }
}

// The byte range of a packed file comes from the loader's list, which must
// agree with the package.
TEST(Convert, PackedRangeFromTheLoader) {
  // The cases here show that a member is matched against the base name of each listed path. So
  // b/first.tflite is not found, and two paths ending in x.tflite are refused.
  const std::string loader =
      R"(loadPackage({"files": [{"filename": "/a/b/first.tflite", "start": 0, "end": 100}, )"
      R"({"filename": "/a/second.tflite", "start": 100, "end": 250}], "remote_package_size": 250});)";
  uint64_t start = 0, end = 0;
  std::string error;
  // The range comes back exactly as listed: start 100, end 250.
  ASSERT_TRUE(fxm::packedRange(loader, "second.tflite", 250, start, end, error)) << error;
  EXPECT_EQ(start, 100u);
  EXPECT_EQ(end, 250u);
  ASSERT_TRUE(fxm::packedRange(loader, "first.tflite", 250, start, end, error)) << error;
  EXPECT_EQ(end, 100u);
  const struct {
    std::string loader, member;
    uint64_t size;
    const char* message;
  } refused[] = {
      {loader, "second.tflite", 251, "package size 250 is not the package's 251"},
      {loader, "third.tflite", 250, "does not list third.tflite"},
      {loader, "b/first.tflite", 250, "does not list"},
      {R"({"filename": "x.tflite", "start": 10, "end": 5}, "remote_package_size": 20)", "x.tflite", 20,
       "lies outside"},
      {R"({"filename": "x.tflite", "start": 10, "end": 30}, "remote_package_size": 20)", "x.tflite", 20,
       "lies outside"},
      {R"({"filename": "x.tflite", "start": 0, "end": 5}, {"filename": "y/x.tflite", "start": 5, "end": 9})"
       R"(, "remote_package_size": 9)",
       "x.tflite", 9, "more than once"},
      {R"({"filename": "x.tflite", "start": 0, "end": 5})", "x.tflite", 5, "no package size"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(fxm::packedRange(r.loader, r.member, r.size, start, end, error)) << r.message;
    EXPECT_NE(error.find(r.message), std::string::npos) << error;
  }
}

}  // namespace
