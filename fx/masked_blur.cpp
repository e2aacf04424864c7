#include "fx/masked_blur.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

#include "fx/shaders.h"

namespace fx {

namespace {

constexpr GLenum kFormat = GL_RGBA16F;

// Each texel averages a scale x scale block of output pixels with bilinear
// taps on the corners between pixel pairs (one tap per 2 x 2 pixels), each
// tap's colour weighted by 1 - mask plus the floor, where a tap's mask is the
// most person any mask texel under it holds (a tap that straddles the
// silhouette would otherwise carry the person's colour out at half weight).
// At full size a tap is one pixel. Positions are clamped to the centres of
// the outermost pixels, so the input's padding never leaks in.
const char* const kDownBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform sampler2D uMask;
uniform vec2 uMax;
uniform vec2 uRes;
uniform float uScale;
uniform float uFloor;
void main() {
  vec2 origin = floor(gl_FragCoord.xy) * uScale;
  float step = min(uScale, 2.0);
  int n = int(uScale / step + 0.5);
  vec2 lo = 0.5 / uRes, hi = 1.0 - 0.5 / uRes;
  vec4 acc = vec4(0.0);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      vec2 uv = clamp((origin + (vec2(i, j) + 0.5) * step) / uRes, lo, hi);
      float m = texture(uMask, uv).r;
      if (step > 1.5) {
        vec4 g = textureGather(uMask, uv, 0);
        m = max(max(g.x, g.y), max(g.z, g.w));
      }
      float w = 1.0 - m + uFloor;
      acc += w * texture(uIn, uv * uMax);
    }
  }
  fragColor = acc / float(n * n);
}
)";

// One direction of the Gaussian (standard deviation uSigma texels, taps out
// to 3 sigma), two texels per tap through linear filtering. The weights are
// divided by their own sum, so the kernel keeps the sums' scale.
const char* const kLineBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uSrc;
uniform vec2 uTexel;
uniform float uSigma;
void main() {
  float reach = ceil(3.0 * uSigma);
  float k = uSigma > 0.0 ? -0.5 / (uSigma * uSigma) : 0.0;
  vec4 acc = texture(uSrc, vUV);
  float wsum = 1.0;
  for (float t = 1.0; t <= reach; t += 2.0) {
    float w1 = exp(t * t * k);
    float w2 = t + 1.0 <= reach ? exp((t + 1.0) * (t + 1.0) * k) : 0.0;
    float w = w1 + w2;
    vec2 o = (t * w1 + (t + 1.0) * w2) / w * uTexel;
    acc += w * (texture(uSrc, vUV + o) + texture(uSrc, vUV - o));
    wsum += 2.0 * w;
  }
  fragColor = acc / wsum;
}
)";

struct DownUniforms {
  float max[2];
  float res[2];
  float scale;
  float floor;
};
const UniformField kDownFields[] = {
    {"uMax", nullptr, 2, 1, offsetof(DownUniforms, max)},
    {"uRes", nullptr, 2, 1, offsetof(DownUniforms, res)},
    {"uScale", nullptr, 1, 1, offsetof(DownUniforms, scale)},
    {"uFloor", nullptr, 1, 1, offsetof(DownUniforms, floor)},
};

struct LineUniforms {
  float texel[2];
  float sigma;
};
const UniformField kLineFields[] = {
    {"uTexel", nullptr, 2, 1, offsetof(LineUniforms, texel)},
    {"uSigma", nullptr, 1, 1, offsetof(LineUniforms, sigma)},
};

}  // namespace

int maskedBlurScale(float sigma) {
  int scale = 1;
  while (scale < kMaskedBlurMaxScale && sigma >= 4.0f * float(scale)) scale *= 2;
  return scale;
}

float maskedBlurSigma(float radius, int32_t width, int32_t height) {
  const float shortSide = float(std::max(1, std::min(width, height)));
  return std::max(0.0f, radius) * 0.5f * shortSide / 1080.0f;
}

bool MaskedBlur::initGL(GLuint vertexArray) {
  if (!downProgram_.build(kFullscreenVertex, passFragmentSource(kDownBody).c_str(), "blur-down")) return false;
  if (!lineProgram_.build(kFullscreenVertex, passFragmentSource(kLineBody).c_str(), "blur-line")) return false;
  PassDesc down;
  down.program = &downProgram_;
  down.vertexArray = vertexArray;
  down.textures[0] = PassTexture{"uIn", 0};
  down.textures[1] = PassTexture{"uMask", 1};
  down.uniforms[0] = UniformBlock{kDownFields, int(std::size(kDownFields))};
  PassDesc line;
  line.program = &lineProgram_;
  line.vertexArray = vertexArray;
  line.textures[0] = PassTexture{"uSrc", 0};
  line.uniforms[0] = UniformBlock{kLineFields, int(std::size(kLineFields))};
  return downPass_.build(down) && linePass_.build(line);
}

void MaskedBlur::deinitGL() {
  downProgram_.release();
  lineProgram_.release();
  result_.release();
  across_.release();
  scale_ = 1;
  uvScale_[0] = uvScale_[1] = 1.0f;
}

bool MaskedBlur::render(const MaskedBlurInput& in) {
  const int32_t w = std::max(1, in.width), h = std::max(1, in.height);
  const float sigma = maskedBlurSigma(in.radius, w, h);
  const int scale = maskedBlurScale(sigma);
  const int32_t bw = (w + scale - 1) / scale, bh = (h + scale - 1) / scale;
  if (!result_.ensure(bw, bh, kFormat, true, false) || !across_.ensure(bw, bh, kFormat, true, false)) return false;
  scale_ = scale;
  uvScale_[0] = float(w) / float(bw * scale);
  uvScale_[1] = float(h) / float(bh * scale);

  const DownUniforms down = {{in.maxU, in.maxV}, {float(w), float(h)}, float(scale), kMaskedBlurFloor};
  PassBindings b;
  b.target = &result_;
  b.framebuffer = in.hostFramebuffer;
  b.width = bw;
  b.height = bh;
  b.textures[0] = in.input;
  b.textures[1] = in.mask;
  b.uniforms[0] = &down;
  downPass_.run(b);

  const float texelSigma = sigma / float(scale);
  const LineUniforms across = {{1.0f / float(bw), 0.0f}, texelSigma};
  b = PassBindings{};
  b.target = &across_;
  b.framebuffer = in.hostFramebuffer;
  b.width = bw;
  b.height = bh;
  b.textures[0] = result_.texture.name;
  b.uniforms[0] = &across;
  linePass_.run(b);

  const LineUniforms upDown = {{0.0f, 1.0f / float(bh)}, texelSigma};
  b.target = &result_;
  b.textures[0] = across_.texture.name;
  b.uniforms[0] = &upDown;
  linePass_.run(b);
  return true;
}

}  // namespace fx
