// The exponential of Sigmoid: float(exp(-x)) from every build against the C
// library's exp rounded to single precision (tools/exp_check runs all 2^32
// inputs; here a fixed sample and the places where the result changes
// character), and Sigmoid itself on those values against the definition.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "nn/kernel.h"
#include "nn_test_util.h"

namespace {

float libraryNegExp(float x) { return static_cast<float>(std::exp(-static_cast<double>(x))); }

// Checks every build on xs; returns the values that took the library's exp,
// summed over the builds.
int64_t expectLibraryResults(const std::vector<float>& xs, const char* what) {
  std::vector<float> got(xs.size());
  int64_t slow = 0;
  for (fx::nn::Isa isa : fxtest::kVectorIsas) {
    if (!fx::nn::isaSupported(isa)) continue;
    slow += fx::nn::negExp(isa, xs.data(), got.data(), static_cast<int64_t>(xs.size()));
    size_t bad = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
      const float want = libraryNegExp(xs[i]);
      const bool same = want != want ? got[i] != got[i] : fxtest::bits(got[i]) == fxtest::bits(want);
      if (!same && bad++ < 5)
        ADD_FAILURE() << what << " on " << fx::nn::kernelsFor(isa).name << ": x bits 0x" << std::hex
                      << fxtest::bits(xs[i]) << " gives 0x" << fxtest::bits(got[i]) << ", the library 0x"
                      << fxtest::bits(want);
    }
  }
  return slow;
}

// The smallest positive-float bit pattern in [lo, hi] where pred turns true
// (pred false at lo, true at hi, monotone in between).
template <typename P>
uint32_t firstWhere(uint32_t lo, uint32_t hi, P pred) {
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    (pred(fxtest::fromBits(mid)) ? hi : lo) = mid;
  }
  return hi;
}

TEST(Exp, SampleOfAllInputs) {
  // Every 4099th bit pattern across the whole range, and every pattern of a
  // run around 1.0 where one value in about 2^17 lies close enough to a
  // rounding boundary to take the library's exp.
  std::vector<float> xs;
  for (uint64_t b = 0; b < (uint64_t{1} << 32); b += 4099) xs.push_back(fxtest::fromBits(static_cast<uint32_t>(b)));
  expectLibraryResults(xs, "sample");
  xs.clear();
  for (uint32_t b = 0x3F780000u; b < 0x3F880000u; ++b) xs.push_back(fxtest::fromBits(b));
  EXPECT_GT(expectLibraryResults(xs, "run around 1.0"), 0) << "no value of the run near a rounding boundary";
}

TEST(Exp, WhereTheResultChangesCharacter) {
  const float inf = std::numeric_limits<float>::infinity();
  auto tiny = [](float x) { return libraryNegExp(x) == 0.0f; };
  auto subnormal = [](float x) { return libraryNegExp(x) < FLT_MIN; };
  auto below1 = [](float x) { return libraryNegExp(x) < 1.0f; };
  // For negative x: exp(-x) grows with |x|.
  auto infinite = [](float x) { return libraryNegExp(-x) == std::numeric_limits<float>::infinity(); };
  auto above1 = [](float x) { return libraryNegExp(-x) > 1.0f; };
  const uint32_t one = 0x3F800000u, max = 0x7F7FFFFFu;
  const struct {
    const char* what;
    uint32_t at;  // bits of |x|
    bool negative;
  } edges[] = {
      {"result rounds to zero", firstWhere(one, max, tiny), false},
      {"result becomes subnormal", firstWhere(one, max, subnormal), false},
      {"result leaves 1 downward", firstWhere(0, one, below1), false},
      {"result leaves 1 upward", firstWhere(0, one, above1), true},
      {"result overflows", firstWhere(one, max, infinite), true},
      {"upper clamp", fxtest::bits(104.0f), false},
      {"lower clamp", fxtest::bits(89.0f), true},
      {"zero", 0u, false},
      {"zero", 0u, true},
      {"smallest subnormal", 1u, false},
      {"largest float", max - 8, false},
      {"largest float", max - 8, true},
  };
  std::vector<float> xs;
  for (const auto& e : edges) {
    for (int d = -8; d <= 8; ++d) {
      const int64_t b = int64_t{e.at} + d;
      if (b < 0 || b > max) continue;
      const float x = fxtest::fromBits(static_cast<uint32_t>(b));
      xs.push_back(e.negative ? -x : x);
    }
  }
  for (float x : {inf, -inf, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::signaling_NaN(), fxtest::fromBits(0xFFBFFFFFu)})
    xs.push_back(x);
  ASSERT_GT(libraryNegExp(fxtest::fromBits(edges[0].at - 1)), 0.0f);  // the search found the edges
  expectLibraryResults(xs, "edges");

  // Sigmoid on the same values: every build against the definition.
  fxtest::OpCase c;
  c.op.code = static_cast<int32_t>(fx::OpCode::Sigmoid);
  c.inShape = c.outShape = {1, 1, 1, static_cast<int32_t>(xs.size())};
  c.in = xs;
  const std::vector<float> ref = c.run(fx::nn::scalarKernels());
  for (fx::nn::Isa isa : fxtest::kVectorIsas) {
    if (!fx::nn::isaSupported(isa)) continue;
    const std::vector<float> r = c.run(fx::nn::kernelsFor(isa));
    EXPECT_EQ(0, std::memcmp(r.data(), ref.data(), r.size() * sizeof(float))) << fx::nn::kernelsFor(isa).name;
  }
}

}  // namespace
