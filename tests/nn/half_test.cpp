/*
 * Tests halfToFloat and floatToHalf, which convert between 16-bit half words and floats. Chosen
 * words are checked against exact float bits. Every one of the 65536 words is checked against a
 * formula computed in double and round-tripped back. Floats lying between halves are checked for
 * rounding.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "nn/half.h"
#include "nn_test_util.h"

using fxtest::bits;

TEST(Half, TellingWords) {
  struct Case {
    uint16_t word;
    uint32_t expectBits;
  };
  const Case cases[] = {
      {0x3C00, 0x3F800000u},  // 1.0
      {0xC000, 0xC0000000u},  // -2.0
      {0x8000, 0x80000000u},  // -0.0
      {0x0000, 0x00000000u},  // +0.0
      {0x0001, 0x33800000u},  // 2^-24
      {0x03FF, bits(1023.0f * std::ldexp(1.0f, -24))},
      {0x0400, 0x38800000u},  // 2^-14
      {0x7BFF, bits(65504.0f)},
      {0x7C00, 0x7F800000u},  // +inf
      {0xFC00, 0xFF800000u},  // -inf
      {0x7E00, 0x7FC00000u},  // NaN
      {0x7C01, 0x7FC00000u},  // signalling payloads become the one quiet NaN
      {0xFE00, 0xFFC00000u},  // NaN keeps its sign
  };
  for (const Case& c : cases) EXPECT_EQ(bits(fx::nn::halfToFloat(c.word)), c.expectBits) << std::hex << c.word;
}

// Every word: exact value (checked against an independent formula in double)
// and a round trip through floatToHalf.
TEST(Half, AllWordsExactAndRoundTrip) {
  for (uint32_t w = 0; w < 65536; ++w) {
    const float f = fx::nn::halfToFloat(static_cast<uint16_t>(w));
    // e is the 5-bit exponent and m the 10-bit mantissa.
    const int e = (w >> 10) & 31, m = w & 1023;
    if (e == 31) {
      EXPECT_TRUE(m ? std::isnan(f) : std::isinf(f));
      continue;
    }
    // Subnormals are m·2^-24, so 0x0001 gives 2^-24. Normals are (m+1024)·2^(e-25), so 0x3C00 (e =
    // 15, m = 0) gives 1024·2^-10 = 1.
    const double mag = e == 0 ? m * std::ldexp(1.0, -24) : (m + 1024) * std::ldexp(1.0, e - 25);
    const double expect = (w & 0x8000) ? -mag : mag;
    ASSERT_EQ(static_cast<double>(f), expect) << std::hex << w;
    ASSERT_EQ(std::signbit(f), (w & 0x8000) != 0) << std::hex << w;
    ASSERT_EQ(fx::nn::floatToHalf(f), w) << std::hex << w;
  }
}

TEST(Half, FloatToHalfRoundsToNearestEven) {
  // 1 + 2^-11 lies halfway between 1 and 1 + 2^-10 and rounds to the even mantissa, 0.
  EXPECT_EQ(fx::nn::floatToHalf(1.0f + std::ldexp(1.0f, -11)), 0x3C00);  // tie, to even
  EXPECT_EQ(fx::nn::floatToHalf(1.0f + 3 * std::ldexp(1.0f, -11)), 0x3C02);
  // 65520 lies halfway between 65504 and 65536, so it rounds up to infinity.
  EXPECT_EQ(fx::nn::floatToHalf(65520.0f), 0x7C00);
  // 2^-26 is below half the smallest subnormal, 2^-24, so it rounds to zero.
  EXPECT_EQ(fx::nn::floatToHalf(std::ldexp(1.0f, -26)), 0x0000);
}
