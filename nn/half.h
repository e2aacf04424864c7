// Exact conversions between IEEE binary16 words and binary32.
#pragma once
#include <cstdint>

namespace fx::nn {

// Every binary16 value, subnormals and signed zeros included, is exactly
// representable in binary32; NaNs become the quiet NaN 0x7FC00000 with the
// word's sign.
float halfToFloat(uint16_t h);

// Round-to-nearest-even, the inverse of halfToFloat on every value it yields
// (NaNs become 0x7E00 with the sign). Used to build test tables.
uint16_t floatToHalf(float f);

}  // namespace fx::nn
