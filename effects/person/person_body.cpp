// GLSL body of the Person views. uP[0] view: 0 Cut Out, 1 Overlay, 2 Mask,
// 3 Blur Background; uP[1] tint of the overlay; uP[2] how much background
// "Cut Out" keeps, and how much "Blur Background" darkens its background;
// uP[3] (Sync) is the plugin frame's business: it decides which picture uIn
// is; uP[4] (Blur) reaches the shader as the blur itself. uLate (1: the held
// picture is newer than the mask) puts a notice into the overlay. uBlur holds
// the masked blur of the picture (fx/masked_blur.h: weighted sums of the
// premultiplied colour and of alpha) when uBlurOn is 1.
#include "effects/person/factory.h"

namespace fx {

const char* const kPersonBody = R"(
uniform float uLate;
uniform sampler2D uBlur;
uniform float uBlurOn;
uniform vec2 uBlurScale;

vec3 personTint(float i) {
  if (i < 0.5) return vec3(0.15, 0.95, 0.35);  // Green
  if (i < 1.5) return vec3(1.0, 0.2, 0.85);    // Magenta
  if (i < 2.5) return vec3(0.1, 0.8, 1.0);     // Cyan
  if (i < 3.5) return vec3(1.0, 0.85, 0.1);    // Yellow
  return vec3(1.0, 0.2, 0.15);                 // Red
}

// Coverage of a line of width w pixels along a shape whose signed distance
// (negative inside) at this pixel is d pixels.
float personLine(float d, float w) {
  return 1.0 - smoothstep(0.5 * w - 0.5, 0.5 * w + 0.5, abs(d));
}

// Signed distance in pixels to the outline of box b (x0, y0, x1, y1 in uv).
float personBoxDistance(vec2 px, vec4 b) {
  vec2 d = max(b.xy * uRes - px, px - b.zw * uRes);
  return max(d.x, d.y);
}

// "MASK OLDER THAN PICTURE" in a 3 x 5 pixel font: each glyph's rows top
// first, three bits a row, the left pixel in the high bit; 0 is a space.
const int kNoticeLength = 23;
const int kNotice[kNoticeLength] = int[](
    0x5FED, 0x2BED, 0x388E, 0x5BAD, 0, 0x2B6A, 0x4927, 0x6B6E, 0x79A7, 0x6BAD, 0, 0x7492, 0x5BED,
    0x2BED, 0x6B6D, 0, 0x6BA4, 0x7497, 0x3923, 0x7492, 0x5B6F, 0x6BAD, 0x79A7);

// Coverage of the notice at pixel px (y up): amber letters on a dark band
// along the top edge, `s` pixels per font pixel.
vec4 personNotice(vec2 px, float s) {
  vec2 q = vec2(px.x, uRes.y - px.y) / s - vec2(2.0, 2.0);  // font pixels from the text's top left
  float cols = float(kNoticeLength) * 4.0 - 1.0;
  if (q.x < -1.0 || q.y < -1.0 || q.x >= cols + 1.0 || q.y >= 6.0) return vec4(0.0);
  vec4 band = vec4(0.0, 0.0, 0.0, 0.75);
  if (q.x < 0.0 || q.y < 0.0 || q.y >= 5.0) return band;
  int cell = int(floor(q.x)) / 4, col = int(floor(q.x)) - cell * 4, row = int(floor(q.y));
  if (col == 3 || cell >= kNoticeLength) return band;
  int bit = (4 - row) * 3 + (2 - col);
  if (((kNotice[cell] >> bit) & 1) == 0) return band;
  return vec4(1.0, 0.6, 0.1, 1.0);
}

vec4 effect(vec2 uv) {
  float view = floor(uP[0] + 0.5);
  float m = person(uv);
  vec4 src = srcPM(uv);
  if (view < 0.5) {
    // Premultiplied, so a host layering this output sees only the person.
    return src * mix(clamp(uP[2], 0.0, 1.0), 1.0, m);
  }
  if (view > 2.5) {
    // The person sharp over the blurred background, joined along the mask.
    // The blur carries colour only: the background keeps the picture's alpha.
    vec4 bg = src;
    if (uBlurOn > 0.5) {
      vec4 n = texture(uBlur, clamp(uv, 0.0, 1.0) * uBlurScale);
      vec3 straight = n.a > 1e-6 ? min(n.rgb / n.a, vec3(1.0)) : vec3(0.0);
      bg = vec4(straight * src.a, src.a);
    }
    bg.rgb *= 1.0 - clamp(uP[2], 0.0, 1.0);
    return mix(bg, src, m);
  }
  if (view > 1.5) return vec4(vec3(m), 1.0);

  vec3 tint = personTint(floor(uP[1] + 0.5));
  vec4 o = src;
  o.rgb = mix(o.rgb, tint * o.a, 0.5 * m);
  if (uPerson < 0.5) return o;  // the whole frame is the subject: nothing to outline
  vec2 px = uv * uRes;
  float w = max(1.5, 3.0 * min(uRes.x, uRes.y) / 1080.0);
  if (uHasPerson > 0.5) {
    o = mix(o, vec4(1.0), personLine(personBoxDistance(px, uBox), w));
    float r = length(px - uHead.xy * uRes) - uHead.z * uRes.y;
    o = mix(o, vec4(1.0), personLine(r, w));
  }
  if (uHasFace > 0.5) o = mix(o, vec4(tint, 1.0), personLine(personBoxDistance(px, uFace), w));
  if (uLate > 0.5) {
    vec4 n = personNotice(px, max(2.0, floor(min(uRes.x, uRes.y) / 180.0)));
    o = vec4(mix(o.rgb, n.rgb, n.a), mix(o.a, 1.0, n.a));
  }
  return o;
}
)";

}  // namespace fx
