#include "subject/picture_ring.h"

#include <cstddef>

#include "fx/shaders.h"

namespace fx {

namespace {

// Output pixel centres sample the input at the same places the effects do
// (vUV x uMax), so an effect reading the copy with uMax = 1 sees the values
// it would have read from the input.
const char* const kRingCopyBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
void main() { fragColor = texture(uIn, vUV * uMax); }
)";

struct CopyUniforms {
  float max[2];  // uMax
};
const UniformField kCopyFields[] = {{"uMax", nullptr, 2, 1, offsetof(CopyUniforms, max)}};

}  // namespace

bool PictureRing::initGL(GLuint vertexArray) {
  if (!program_.build(kFullscreenVertex, passFragmentSource(kRingCopyBody).c_str(), "subject-ring")) return false;
  PassDesc desc;
  desc.program = &program_;
  desc.vertexArray = vertexArray;
  desc.textures[0] = PassTexture{"uIn", 0};
  desc.uniforms[0] = UniformBlock{kCopyFields, 1};
  return pass_.build(desc);
}

void PictureRing::deinitGL() {
  for (Slot& s : slots_) {
    s.target.release();
    s.frame = 0;
  }
  next_ = 0;
  program_.release();
}

bool PictureRing::push(uint64_t frame, GLuint input, float maxU, float maxV, int32_t width, int32_t height,
                       GLuint hostFramebuffer) {
  Slot& s = slots_[next_];
  next_ = (next_ + 1) % kCapacity;
  s.frame = 0;
  if (frame == 0 || !s.target.ensure(width, height, GL_RGBA8, true, false)) return false;
  PassBindings b;
  b.target = &s.target;
  b.framebuffer = hostFramebuffer;
  b.width = width;
  b.height = height;
  b.textures[0] = input;
  const CopyUniforms uniforms = {{maxU, maxV}};
  b.uniforms[0] = &uniforms;
  pass_.run(b);
  s.frame = frame;
  return true;
}

GLuint PictureRing::find(uint64_t frame) const {
  if (frame == 0) return 0;
  for (const Slot& s : slots_)
    if (s.frame == frame) return s.target.texture.name;
  return 0;
}

GLuint PictureRing::oldest() const {
  // From the slot the next push overwrites onwards, the first that holds a
  // frame is the oldest.
  for (int i = 0; i < kCapacity; ++i) {
    const Slot& s = slots_[(next_ + i) % kCapacity];
    if (s.frame != 0) return s.target.texture.name;
  }
  return 0;
}

int PictureRing::held() const {
  int n = 0;
  for (const Slot& s : slots_) n += s.frame != 0 ? 1 : 0;
  return n;
}

void PictureRing::forget() {
  for (Slot& s : slots_) s.frame = 0;
}

}  // namespace fx
