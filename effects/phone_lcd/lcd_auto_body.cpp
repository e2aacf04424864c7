/*
 * Measures the input's luma spread for auto level: straight luma at the centres of a 16x9 grid,
 * whose 10th and 90th percentiles become r and g of one texel, eased from the previous texel
 * unless uFresh is set.
 */
#include "effects/phone_lcd/shaders.h"

namespace fx {

// Easing example: a previous low of 0.20 and a new low of 0.40 give 0.20 + 0.15 × 0.20 = 0.23.
const char* const kLcdAutoBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform sampler2D uPrev;
uniform vec2 uMax;
uniform float uFresh;
float v[144];

// Quantile of the 144 samples by bisection on 0..1 (12 steps, 1/8192).
float quant(float q) {
  float lo = 0.0;
  float hi = 1.0;
  for (int k = 0; k < 12; ++k) {
    float mid = 0.5 * (lo + hi);
    float n = 0.0;
    for (int i = 0; i < 144; ++i) n += v[i] < mid ? 1.0 : 0.0;
    if (n < q * 144.0) lo = mid; else hi = mid;
  }
  return 0.5 * (lo + hi);
}

void main() {
  for (int j = 0; j < 9; ++j) {
    for (int i = 0; i < 16; ++i) {
      vec4 c = texture(uIn, (vec2(float(i), float(j)) + 0.5) / vec2(16.0, 9.0) * uMax);
      vec3 rgb = c.a > 0.0001 ? c.rgb / c.a : vec3(0.0);
      v[j * 16 + i] = fxLuma(rgb);
    }
  }
  vec2 pr = vec2(quant(0.1), quant(0.9));
  vec2 prev = texture(uPrev, vec2(0.5, 0.5)).rg;
  fragColor = vec4(uFresh > 0.5 ? pr : mix(prev, pr, 0.15), 0.0, 1.0);
}
)";

}  // namespace fx
