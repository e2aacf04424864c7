#include "subject/subject_shaders.h"

namespace fx {

const char* const kSubjectDownBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec4 uRoi;
uniform vec2 uStep;
void main() {
  vec2 p = uRoi.xy + vUV * uRoi.zw;
  vec4 sum = vec4(0.0);
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      vec2 q = clamp(p + (vec2(float(i), float(j)) - 1.5) * 0.25 * uStep, 0.0, 1.0);
      sum += texture(uIn, q * uMax);
    }
  }
  sum /= 16.0;
  vec3 rgb = sum.a > 0.002 ? sum.rgb / sum.a : vec3(0.0);
  fragColor = vec4(clamp(rgb, 0.0, 1.0), sum.a);
}
)";

// The refinement is a joint bilateral upsampling of the network's mask
// guided by the picture: each mask pixel weighs the 4 x 4 network cells
// around it by distance and by how close the picture's colour at the cell
// centre is to its own. Three small passes at the network's resolution and
// two over the mask share the work:
//
// "subject-guide" samples the picture at every cell centre once (instead of
// 16 times per mask pixel) and packs it with the cell's mask value. Texel t
// holds cell t - 1: one cell of border on each side, where the picture is
// read at the frame's edge (cell centres outside the frame are clamped to it)
// and the mask repeats its edge cell.
const char* const kSubjectGuideBody = R"(
out vec4 fragColor;
uniform sampler2D uMask;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uMaskSize;
void main() {
  ivec2 t = ivec2(gl_FragCoord.xy);
  vec2 c = (vec2(t - 1) + 0.5) / uMaskSize;
  ivec2 cell = clamp(t - 1, ivec2(0), ivec2(uMaskSize) - 1);
  fragColor = vec4(texture(uIn, clamp(c, 0.0, 1.0) * uMax).rgb, texelFetch(uMask, cell, 0).r);
}
)";

// "subject-range": the lowest and highest mask value among the 4 x 4 cells a
// mask pixel reads. Texel t is for the pixels whose first cell row/column
// base (floor of the pixel's position in cells - 0.5) is t - 1.
const char* const kSubjectRefineRangeBody = R"(
out vec4 fragColor;
uniform sampler2D uMask;
uniform vec2 uMaskSize;
void main() {
  ivec2 base = ivec2(gl_FragCoord.xy) - 1;
  ivec2 last = ivec2(uMaskSize) - 1;
  float lo = 1.0;
  float hi = 0.0;
  for (int j = -1; j <= 2; ++j) {
    for (int i = -1; i <= 2; ++i) {
      float m = texelFetch(uMask, clamp(base + ivec2(i, j), ivec2(0), last), 0).r;
      lo = min(lo, m);
      hi = max(hi, m);
    }
  }
  fragColor = vec4(lo, hi, 0.0, 1.0);
}
)";

// "subject-settled": a weighted mean of values all at or below the edge's
// lower end (or all at or above its upper end) comes out of the edge curve
// as exactly 0 (or 1), so such pixels are written here at once and marked
// with depth 0; the others get depth 1 and are left to the refine pass,
// which runs behind a depth test and so only where the edge is.
const char* const kSubjectSettledBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uRange;
uniform vec2 uMaskSize;
uniform float uSoft;
void main() {
  float s = 0.03 + 0.45 * uSoft;
  ivec2 base = ivec2(floor(vUV * uMaskSize - 0.5));
  vec2 r = texelFetch(uRange, base + 1, 0).rg;
  bool settled = r.y <= 0.5 - s || r.x >= 0.5 + s;
  fragColor = vec4(r.x >= 0.5 + s ? 1.0 : 0.0);
  gl_FragDepth = settled ? 0.0 : 1.0;
}
)";

// "subject-refine": the bilateral weights over the guide. The spatial weight
// exp(-|d|^2 x 0.78) is separable, so it takes four exponentials per axis.
const char* const kSubjectRefineBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uGuide;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uMaskSize;
uniform float uSoft;
void main() {
  vec3 g = texture(uIn, vUV * uMax).rgb;
  vec2 mp = vUV * uMaskSize - 0.5;
  vec2 base = floor(mp);
  vec2 f = mp - base;
  vec4 dx = vec4(1.0 + f.x, f.x, f.x - 1.0, f.x - 2.0);
  vec4 dy = vec4(1.0 + f.y, f.y, f.y - 1.0, f.y - 2.0);
  vec4 wx = exp(-dx * dx * 0.78);
  vec4 wy = exp(-dy * dy * 0.78);
  // Guide texel of cell base - 1 + i, clamped into the bordered guide.
  ivec2 first = ivec2(base);
  ivec2 last = ivec2(uMaskSize) + 1;
  float acc = 0.0;
  float wsum = 0.0;
  for (int j = 0; j < 4; ++j) {
    int y = clamp(first.y + j, 0, last.y);
    for (int i = 0; i < 4; ++i) {
      vec4 gm = texelFetch(uGuide, ivec2(clamp(first.x + i, 0, last.x), y), 0);
      vec3 dg = g - gm.rgb;
      float w = wx[i] * wy[j] * (exp(-dot(dg, dg) * 40.0) + 0.02);
      acc += gm.a * w;
      wsum += w;
    }
  }
  float m = acc / max(wsum, 1e-5);
  float s = 0.03 + 0.45 * uSoft;
  fragColor = vec4(smoothstep(0.5 - s, 0.5 + s, m));
}
)";

const char* const kSubjectAlphaBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
void main() { fragColor = vec4(texture(uIn, vUV * uMax).a); }
)";

}  // namespace fx
