// GLSL body of the Person views. uP[0] view: 0 Cut Out, 1 Overlay, 2 Mask;
// uP[1] tint of the overlay; uP[2] how much background "Cut Out" keeps.
#include "effects/person/factory.h"

namespace fx {

const char* const kPersonBody = R"(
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

vec4 effect(vec2 uv) {
  float view = floor(uP[0] + 0.5);
  float m = person(uv);
  vec4 src = srcPM(uv);
  if (view < 0.5) {
    // Premultiplied, so a host layering this output sees only the person.
    return src * mix(clamp(uP[2], 0.0, 1.0), 1.0, m);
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
  return o;
}
)";

}  // namespace fx
