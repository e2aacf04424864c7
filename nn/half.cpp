/*
 * Converts between IEEE binary16 bit patterns and float by scaling with ldexp. Every half NaN
 * becomes one quiet float NaN with its sign kept. floatToHalf rounds with nearbyint, which is
 * nearest-even under the default rounding mode.
 */
#include "nn/half.h"

#include <cmath>
#include <cstring>

namespace fx::nn {

float halfToFloat(uint16_t h) {
  const uint32_t e = (h >> 10) & 31u;
  const uint32_t m = h & 1023u;
  float mag;
  if (e == 0) {
    // Subnormal: m * 2^-24, so m 1 gives 2^-24.
    mag = std::ldexp(static_cast<float>(m), -24);
  } else if (e == 31) {
    if (m == 0) {
      mag = INFINITY;
    } else {
      const uint32_t qnan = 0x7FC00000u;
      std::memcpy(&mag, &qnan, 4);
    }
  } else {
    // Normal: the implicit leading 1 adds 1024, so e 15 with m 0 gives 1024 * 2^-10 = 1.0.
    mag = std::ldexp(static_cast<float>(m + 1024), static_cast<int>(e) - 25);
  }
  return (h & 0x8000u) ? -mag : mag;
}

uint16_t floatToHalf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  const uint16_t sign = static_cast<uint16_t>((u >> 16) & 0x8000u);
  const float a = std::fabs(f);
  if (std::isnan(f)) return sign | 0x7E00u;
  if (a >= 65520.0f) return sign | 0x7C00u;  // rounds past the largest finite
  if (a < std::ldexp(1.0f, -14)) {
    // Subnormal range: a multiple of 2^-24, rounded to nearest even.
    const float q = std::nearbyint(std::ldexp(a, 24));
    return sign | static_cast<uint16_t>(q);
  }
  int exp;
  std::frexp(a, &exp);  // a = frac * 2^exp, frac in [0.5, 1)
  // For a 1.5: exp is 1, q is 1536, the mantissa field is 512 and e is 15.
  const float q = std::nearbyint(std::ldexp(a, 11 - exp));  // 1024..2048
  uint32_t mant = static_cast<uint32_t>(q);
  int e = exp - 1 + 15;
  // Rounding up to 2048 carries into the exponent, which may then reach 31 and give infinity.
  if (mant == 2048) {
    mant = 1024;
    ++e;
  }
  if (e >= 31) return sign | 0x7C00u;
  return sign | static_cast<uint16_t>((e << 10) | (mant - 1024));
}

}  // namespace fx::nn
