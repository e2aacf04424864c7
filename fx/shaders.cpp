/*
 * Holds the fixed GLSL texts and concatenates them into fragment sources. The pieces are ordered
 * so each function or uniform is declared before a later piece uses it.
 */
#include "fx/shaders.h"

namespace fx {

namespace {
// The version directive has to open every source, so every assembly starts with it.
constexpr const char* kVersionLine = "#version 410 core\n";
}

// In clip space the triangle spans (-1,-1), (3,-1) and (-1,3); the viewport clips it to a square
// over which vUV runs 0..1.
const char* const kFullscreenVertex = R"(#version 410 core
out vec2 vUV;
void main() {
  // Vertices 0, 1, 2 -> (0,0), (2,0), (0,2): one triangle over the viewport.
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUV = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// fxNoise blends the hashes of the four surrounding lattice corners with a smoothstep weight.
// fxUnpremul returns black below an alpha of 0.0001 instead of dividing by almost zero. fxStripe
// is 1 for the first `duty` share of each period: with period 4 and duty 0.25 it is 1 for coord
// 0..1.
const char* const kPrelude = R"(
float fxHash12(vec2 p) {
  vec3 p3 = fract(vec3(p.xyx) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}
vec2 fxHash22(vec2 p) {
  vec3 p3 = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
  p3 += dot(p3, p3.yzx + 33.33);
  return fract(vec2((p3.x + p3.y) * p3.z, (p3.x + p3.z) * p3.y));
}
float fxHash11(float p) {
  p = fract(p * 0.1031);
  p *= p + 33.33;
  p *= p + p;
  return fract(p);
}
float fxNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = fxHash12(i);
  float b = fxHash12(i + vec2(1.0, 0.0));
  float c = fxHash12(i + vec2(0.0, 1.0));
  float d = fxHash12(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
float fxLuma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
vec3 fxUnpremul(vec4 c) { return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0); }
float fxStripe(float coord, float period, float duty) { return step(fract(coord / period), duty); }
)";

// autoLevel maps l from the low to the high percentile, with the span floored at 0.08: for r =
// (0.1, 0.45, 0.9), l = 0.5 gives 0.5. srcPM scales the clamped uv by uMax so that only the used
// part of the input is read. scanV's period is at least 2 pixels, and amount 1 darkens a crest to
// 0.78.
const char* const kEffectHeader = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform sampler2D uMask;
uniform vec2 uMax;
uniform vec2 uRes;
uniform float uTime;
uniform float uMix;
uniform float uP[32];
uniform vec4 uBox;
uniform vec3 uHead;
uniform vec4 uFace;
uniform float uHasFace;
uniform float uHasPerson;
uniform float uPerson;
uniform float uBeat;
uniform float uFrame;
uniform vec3 uPLum;
uniform vec3 uFLum;
float autoLevel(float l, vec3 r) { return clamp((l - r.x) / max(r.z - r.x, 0.08), 0.0, 1.0); }
vec4 srcPM(vec2 uv) { return texture(uIn, clamp(uv, 0.0, 1.0) * uMax); }
vec3 srcRGB(vec2 uv) {
  vec4 c = srcPM(uv);
  return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0);
}
float srcA(vec2 uv) { return srcPM(uv).a; }
float person(vec2 uv) { return texture(uMask, clamp(uv, 0.0, 1.0)).r; }
float scanV(vec2 px, float amount) {
  float per = max(2.0, uRes.y / 640.0);
  float s = 0.5 + 0.5 * cos(6.2831853 * px.x / per);
  return 1.0 - amount * 0.22 * s;
}
)";

const char* const kCompositeMain = R"(
void main() {
  vec4 o = effect(vUV);
  vec4 s = srcPM(vUV);
  fragColor = mix(s, clamp(o, 0.0, 1.0), clamp(uMix, 0.0, 1.0));
}
)";

const char* const kCompositeFullMain = R"(
void main() {
  fragColor = clamp(effect(vUV), 0.0, 1.0);
}
)";

std::string effectFragmentSource(const char* body) { return effectFragmentSource(body, kCompositeMain); }

std::string effectFragmentSource(const char* body, const char* mainText) {
  std::string s = kVersionLine;
  s += kPrelude;
  s += kEffectHeader;
  s += body;
  s += mainText;
  return s;
}

std::string passFragmentSource(const char* body) {
  std::string s = kVersionLine;
  s += kPrelude;
  s += body;
  return s;
}

}  // namespace fx
