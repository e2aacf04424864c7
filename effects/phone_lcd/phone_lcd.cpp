#include "effects/phone_lcd/phone_lcd.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "effects/phone_lcd/factory.h"
#include "effects/phone_lcd/shaders.h"
#include "fx/common_uniforms.h"
#include "fx/shaders.h"

namespace fx {

namespace {

constexpr int kAutoLevelSlot = 7;
constexpr GLenum kLevelFormat = GL_RGBA16F;
constexpr int kLevelUnit = 4;

// The pre-pass reads the input and its own previous result.
constexpr int kAutoInputSlot = 0;
constexpr int kAutoPrevSlot = 1;

// The cell pass reads the input and the newest level; the look reads the
// input and the cells.
constexpr int kCellInputSlot = 0;
constexpr int kCellLevelSlot = 1;
constexpr int kLookInputSlot = 0;
constexpr int kLookCellsSlot = 1;
constexpr int kCellsUnit = 5;
constexpr GLenum kCellFormat = GL_R8;  // holds 0 or 1 exactly
constexpr int kPixelSizeSlot = 0;

// The cell target holds the grid of the smallest cells the cell pass draws
// (2 pixels); its size follows the frame size only, so a moving Pixel Size
// never recreates it.
constexpr double kMinCellPixels = 2.0;
GLint cellTargetSize(int pixels) { return GLint(pixels / 2 + 2); }

struct AutoUniforms {
  float max[2];  // uMax
  float fresh;   // uFresh: 1 ignores the previous result
};

const UniformField kAutoFields[] = {
    {"uMax", nullptr, 2, 1, offsetof(AutoUniforms, max)},
    {"uFresh", nullptr, 1, 1, offsetof(AutoUniforms, fresh)},
};

}  // namespace

PhoneLcd::PhoneLcd() : PassEffect(kPhoneLcdBody), levelSlot_(addTexture("uAuto", kLevelUnit)) {
  enableFullMixMain();
}

bool PhoneLcd::initExtraGL() {
  const std::string fragment = passFragmentSource(kLcdAutoBody);
  if (!autoProgram_.build(kFullscreenVertex, fragment.c_str(), "lcd-auto")) return false;
  PassDesc d;
  d.program = &autoProgram_;
  d.vertexArray = vertexArray();
  d.textures[kAutoInputSlot] = PassTexture{"uIn", 0};
  d.textures[kAutoPrevSlot] = PassTexture{"uPrev", 1};
  d.uniforms[0] = UniformBlock{kAutoFields, int(sizeof kAutoFields / sizeof kAutoFields[0])};
  if (!autoPass_.build(d)) return false;

  const UniformBlock common{kCommonUniformFields, kCommonUniformFieldCount};
  const std::string cells = effectFragmentSource(kPhoneLcdBody, kLcdCellMain);
  if (!cellProgram_.build(kFullscreenVertex, cells.c_str(), "lcd-cells")) return false;
  PassDesc c;
  c.program = &cellProgram_;
  c.vertexArray = vertexArray();
  c.textures[kCellInputSlot] = PassTexture{"uIn", 0};
  c.textures[kCellLevelSlot] = PassTexture{"uAuto", kLevelUnit};
  c.uniforms[0] = common;
  if (!cellPass_.build(c)) return false;

  const std::string body = std::string(kLcdCellTextureDefine) + kPhoneLcdBody;
  const char* const mains[2] = {kCompositeMain, kCompositeFullMain};
  const char* const labels[2] = {"lcd-look", "lcd-look-full"};
  for (int i = 0; i < 2; ++i) {
    const std::string look = effectFragmentSource(body.c_str(), mains[i]);
    if (!lookPrograms_[i].build(kFullscreenVertex, look.c_str(), labels[i])) return false;
    PassDesc l;
    l.program = &lookPrograms_[i];
    l.vertexArray = vertexArray();
    l.textures[kLookInputSlot] = PassTexture{"uIn", 0};
    l.textures[kLookCellsSlot] = PassTexture{"uCells", kCellsUnit};
    l.uniforms[0] = common;
    if (!lookPasses_[i].build(l)) return false;
  }
  return true;
}

void PhoneLcd::deinitExtraGL() {
  autoProgram_.release();
  cellProgram_.release();
  lookPrograms_[0].release();
  lookPrograms_[1].release();
  cellTarget_.release();
  failedWidth_ = failedHeight_ = 0;
  levelTargets_[0].release();
  levelTargets_[1].release();
  fresh_ = true;
}

void PhoneLcd::prePass(const FrameContext& frame) {
  if (frame.params == nullptr || !(frame.params[kAutoLevelSlot] > 0.5f)) return;
  const Texture& first = levelTargets_[0].texture;
  if (levelTargets_[0].framebuffer == 0 || first.name == 0 || first.width != 1 || first.height != 1 ||
      first.internalFormat != kLevelFormat)
    fresh_ = true;
  if (levelTargets_[0].ensure(1, 1, kLevelFormat, false, false)) levelTargets_[1].ensure(1, 1, kLevelFormat, false, false);

  const AutoUniforms uniforms = {{frame.maxU, frame.maxV}, fresh_ ? 1.0f : 0.0f};
  PassBindings b;
  b.target = &levelTargets_[current_ ^ 1];  // the other target, so the previous result can be read
  b.framebuffer = frame.hostFramebuffer;
  b.width = 1;
  b.height = 1;
  b.textures[kAutoInputSlot] = frame.inputTexture;
  b.textures[kAutoPrevSlot] = levelTargets_[current_].texture.name;
  b.uniforms[0] = &uniforms;
  autoPass_.run(b);
  current_ ^= 1;
  fresh_ = false;
}

bool PhoneLcd::cellGrid(const FrameContext& frame, GLint& columns, GLint& rows) {
  if (!cellPassEnabled_ || frame.params == nullptr || lookPrograms_[1].id() == 0) return false;
  if (frame.width < 1 || frame.height < 1) return false;
  // The shader's cell size (lcdCellSize). Pixel centres lie below the
  // width, so in cells up to floor(width / ps); one column and row more
  // cover a GPU cell size an ulp smaller than this one.
  const double p = frame.params[kPixelSizeSlot];
  const double unit = double(frame.width < frame.height ? frame.width : frame.height) / 1080.0;
  const double ps = (2.0 + (24.0 - 2.0) * p * p) * unit;
  if (!(ps >= kMinCellPixels)) return false;  // also when not a number
  columns = GLint(std::floor(double(frame.width) / ps)) + 2;
  rows = GLint(std::floor(double(frame.height) / ps)) + 2;
  const GLint w = cellTargetSize(frame.width), h = cellTargetSize(frame.height);
  if (columns > w || rows > h) return false;
  // A size the driver refused is not tried again on every frame.
  if (w == failedWidth_ && h == failedHeight_) return false;
  if (cellTarget_.ensure(w, h, kCellFormat, false, false)) return true;
  failedWidth_ = w;
  failedHeight_ = h;
  return false;
}

void PhoneLcd::render(const FrameContext& frame) {
  GLint columns = 0, rows = 0;
  lastFrameUsedCells_ = cellGrid(frame, columns, rows);
  if (!lastFrameUsedCells_) {
    PassEffect::render(frame);
    return;
  }
  prePass(frame);
  CommonUniforms uniforms;
  fillCommonUniforms(frame, paramCount(), uniforms);

  PassBindings c;
  c.target = &cellTarget_;
  c.framebuffer = frame.hostFramebuffer;
  c.width = columns;
  c.height = rows;
  c.textures[kCellInputSlot] = frame.inputTexture;
  c.textures[kCellLevelSlot] = levelTargets_[current_].texture.name;
  c.uniforms[0] = &uniforms;
  cellPass_.run(c);

  PassBindings l;
  l.framebuffer = frame.hostFramebuffer;
  l.width = frame.width;
  l.height = frame.height;
  l.textures[kLookInputSlot] = frame.inputTexture;
  l.textures[kLookCellsSlot] = cellTarget_.texture.name;
  l.uniforms[0] = &uniforms;
  lookPasses_[frame.mix >= 1.0f ? 1 : 0].run(l);
}

void PhoneLcd::bindExtra(const FrameContext&, PassBindings& bindings) {
  bindings.textures[levelSlot_] = levelTargets_[current_].texture.name;
}

Effect* createPhoneLcd() { return new PhoneLcd; }

}  // namespace fx
