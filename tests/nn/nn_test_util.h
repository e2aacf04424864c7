// Helpers for engine tests: small synthetic graphs and direct kernel calls.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "nn/half.h"
#include "nn/kernel.h"
#include "nn/tensor.h"
#include "nn/model.h"

namespace fxtest {

// memcpy moves the four bytes unchanged, so a NaN's payload and the sign of a zero survive into
// the integer; fromBits below is the exact inverse.
inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline float fromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// A model table assembled in a test.
struct Graph {
  std::vector<fx::TensorDesc> tensors;
  std::vector<fx::OpDesc> ops;
  std::vector<uint16_t> weights;
  // -1 means the model has one output; desc() reports an output count of 2 and passes this id as
  // the second output once it is 0 or more.
  int32_t output2 = -1;

  // op() hands out references that tests fill in after adding more ops.
  Graph() { ops.reserve(64); }

  // Every tensor has batch 1. The returned index is its id. desc() takes id 0 as the input and the
  // last tensor added as the first output.
  int32_t tensor(int32_t h, int32_t w, int32_t c) {
    tensors.push_back({1, h, w, c});
    return static_cast<int32_t>(tensors.size()) - 1;
  }
  // Each float is stored as one half word. The index of the first word is returned for
  // weightOffset or biasOffset; for example, after 432 words the next block starts at 432.
  int32_t addWords(const std::vector<float>& values) {
    const int32_t at = static_cast<int32_t>(weights.size());
    for (float v : values) weights.push_back(fx::nn::floatToHalf(v));
    return at;
  }
  // input2 = -1 marks a one-input op. The returned reference stays valid only while ops does not
  // grow past its reserved 64 entries.
  fx::OpDesc& op(fx::OpCode code, int32_t in, int32_t out) {
    fx::OpDesc d{};
    d.code = static_cast<int32_t>(code);
    d.input = in;
    d.input2 = -1;
    d.output = out;
    ops.push_back(d);
    return ops.back();
  }
  // The descriptor points into this Graph's vectors, so it is usable only while the Graph lives
  // and none of its vectors grows.
  fx::ModelDesc desc() const {
    return fx::ModelDesc{tensors.data(), static_cast<int32_t>(tensors.size()), ops.data(),
                         static_cast<int32_t>(ops.size()), weights.data(), static_cast<int32_t>(weights.size()),
                         0, static_cast<int32_t>(tensors.size()) - 1, output2, output2 >= 0 ? 2 : 1,
                         nullptr, nullptr};
  }
};

// One op run directly on a kernel build, buffers owned here.
struct OpCase {
  fx::OpDesc op{};
  fx::TensorDesc inShape{1, 0, 0, 0}, in2Shape{1, 0, 0, 0}, outShape{1, 0, 0, 0};
  std::vector<float> in, in2, weights, bias;

  // out is prefilled with fill, so elements the kernel leaves alone stay visible. With no in2, the
  // second input is the first input with its shape. The kernel is chosen by indexing byCode with
  // op.code.
  std::vector<float> run(const fx::nn::Kernels& k, float fill = 0.0f) const {
    std::vector<float> out(static_cast<size_t>(fx::nn::elementCount(outShape)), fill);
    const fx::nn::OpArgs a{&op, in.data(), in2.empty() ? in.data() : in2.data(), out.data(), inShape,
                           in2.empty() ? inShape : in2Shape, outShape, weights.data(), bias.data(), nullptr, 0,
                           nullptr, nullptr, 0};
    k.byCode[op.code](a);
    return out;
  }
};

inline std::vector<float> randomValues(std::mt19937& rng, size_t n, float lo = -2.0f, float hi = 2.0f) {
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// The tests loop over these builds and skip any that Net::useIsa refuses.
inline const fx::nn::Isa kVectorIsas[] = {fx::nn::Isa::Sse2, fx::nn::Isa::Avx2, fx::nn::Isa::Avx512};

}  // namespace fxtest
