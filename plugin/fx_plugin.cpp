/*
 * Adapts one effect descriptor to the host's plugin interface. The constructor lays out the host
 * parameter list and creates the effect. In that list the effect's entries sit around the frame's
 * own Mix, Person and Edge Soft. InitGL builds the copy pass, a 1x1 white mask and the effect's
 * and analyser's GL objects, and DeInitGL releases them. For each frame, the host-order values are
 * gathered into table order. The frame then either copies the input through when Mix is near zero,
 * or runs the person analyser when asked and renders the effect into the host framebuffer.
 */
#include "plugin/fx_plugin.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "fx/gl_state.h"
#include "fx/log.h"
#include "fx/shaders.h"
#include "plugin/frame_clock.h"
#include "plugin/param_text.h"
#include "plugin/subject_block.h"

namespace {

// The frame's own parameters, appended after the effect's.
const fx::ParamDesc kMixParam = {"Mix", int32_t(fx::ParamType::Float), 1.0f, "Mix", nullptr, "0|100|%.0f %%"};
const fx::ParamDesc kPersonParam = {"Person", int32_t(fx::ParamType::Option), 0.0f, "Person",
                                    "Auto|AI Person|Input Alpha|Whole Frame", nullptr};
const fx::ParamDesc kEdgeSoftParam = {"Edge Soft", int32_t(fx::ParamType::Float), 0.25f, "Person", nullptr,
                                      "0|100|%.0f %%"};

}  // namespace

FxPlugin::FxPlugin(const fx::EffectDesc& d) : ffgl::CFFGLPlugin(false), desc(d) {
  // Exactly one input texture per frame.
  SetMinInputs(1);
  SetMaxInputs(1);
  buildParameters();
  // Without a factory the effect stays null, and processFrame then refuses every frame.
  effect.reset(desc.factory ? desc.factory() : nullptr);
}

FxPlugin::~FxPlugin() {
  // No GL calls here: the host's GL release came first.
  effect.reset();
}

void FxPlugin::buildParameters() {
  // A null table or a non-positive count leaves only the frame's own parameters.
  effectParamCount = desc.paramTable && desc.paramCount > 0 ? desc.paramCount : 0;
  // Example: 6 table entries, paramsAfterFrame 2, subject isolation on. Entries 0-3 take host
  // indices 0-3, Mix 4, Person 5, Edge Soft 6, and entries 4-5 take 7-8, so effectParamIndex is
  // {0,1,2,3,7,8}.
  const int32_t after = std::clamp(desc.paramsAfterFrame, 0, effectParamCount);
  auto addEffectParams = [&](int32_t from, int32_t to) {
    for (int32_t k = from; k < to; ++k) {
      effectParamIndex.push_back(static_cast<uint32_t>(paramList.size()));
      paramList.push_back(desc.paramTable[k]);
    }
  };
  addEffectParams(0, effectParamCount - after);
  mixIndex = static_cast<int32_t>(paramList.size());
  paramList.push_back(kMixParam);
  if (desc.flags & fx::kSubjectIsolation) {
    personIndex = static_cast<int32_t>(paramList.size());
    paramList.push_back(kPersonParam);
    edgeSoftIndex = static_cast<int32_t>(paramList.size());
    paramList.push_back(kEdgeSoftParam);
  }
  addEffectParams(effectParamCount - after, effectParamCount);
  // Sized only once the list is complete; optionCounts must exist before registerParameter writes
  // into it.
  effectValues.assign(size_t(effectParamCount), 0.0f);
  paramValues.assign(paramList.size(), 0.0f);
  optionCounts.assign(paramList.size(), 0);
  for (size_t i = 0; i < paramList.size(); ++i) {
    paramValues[i] = paramList[i].defaultValue;
    registerParameter(static_cast<uint32_t>(i), paramList[i]);
  }
}

void FxPlugin::registerParameter(uint32_t index, const fx::ParamDesc& p) {
  // A null name is registered as an empty one.
  const char* name = p.name ? p.name : "";
  switch (static_cast<fx::ParamType>(p.type)) {
    case fx::ParamType::Float:
      SetParamInfo(index, name, ffgl::kTypeStandard, p.defaultValue);
      break;
    case fx::ParamType::Bool:
      SetParamInfo(index, name, ffgl::kTypeBoolean, p.defaultValue > 0.5f ? 1.0f : 0.0f);
      break;
    case fx::ParamType::Event:
      SetParamInfo(index, name, ffgl::kTypeEvent, 0.0f);
      break;
    case fx::ParamType::Option: {
      // One element per "|"-separated piece, element j carrying value j. The Person text gives
      // four elements valued 0 to 3, and this count bounds SetFloatParameter's clamp.
      std::vector<std::string> elements = fx::splitOptions(p.options);
      optionCounts[index] = static_cast<uint32_t>(elements.size());
      SetOptionParamInfo(index, name, optionCounts[index], p.defaultValue);
      for (size_t j = 0; j < elements.size(); ++j)
        SetParamElementInfo(index, static_cast<uint32_t>(j), elements[j].c_str(), static_cast<float>(j));
      break;
    }
    default:
      return;  // keeps its slot and stored value, but the host never sees it
  }
  // Only registered types reach here, since unknown types return above.
  if (p.group && p.group[0]) SetParamGroup(index, p.group);
}

// --- parameter values ----------------------------------------------------

uint32_t FxPlugin::SetFloatParameter(uint32_t index, float value) {
  // An unknown index or a NaN or infinite value is refused and leaves the stored value as it was.
  if (index >= paramValues.size() || !std::isfinite(value)) return ffgl::kFail;
  // Float, Bool and Event entries clamp to 0..1. Option entries clamp to 0..count-1, so Person
  // takes 0 to 3 and a one-element list only 0.
  float hi = 1.0f;
  if (paramList[index].type == int32_t(fx::ParamType::Option))
    hi = optionCounts[index] > 1 ? static_cast<float>(optionCounts[index] - 1) : 0.0f;
  // <= also turns -0 into 0, which would otherwise display as "-0.00".
  paramValues[index] = value <= 0.0f ? 0.0f : (value > hi ? hi : value);
  return ffgl::kSuccess;
}

// Text parameters are not supported; reads return empty text below.
uint32_t FxPlugin::SetTextParameter(uint32_t, const char*) { return ffgl::kFail; }

float FxPlugin::GetFloatParameter(uint32_t index) {
  // Unknown indices read as 0.
  return index < paramValues.size() ? paramValues[index] : 0.0f;
}

const char* FxPlugin::GetTextParameter(uint32_t) { return ""; }

const char* FxPlugin::GetParameterDisplay(uint32_t index) {
  // Cleared first so an unknown index shows empty text. The returned buffer belongs to this
  // instance and is overwritten by the next call.
  displayText[0] = '\0';
  if (index >= paramList.size()) return displayText;
  // Mix at 1.0 with range "0|100|%.0f %%" shows "100 %"; Edge Soft's default 0.25 shows "25 %".
  fx::formatDisplay(paramList[index], paramValues[index], displayText, sizeof displayText);
  return displayText;
}

void FxPlugin::SetBeatInfo(float bpm, float barPhase) {
  // A non-finite tempo, or one outside (0, 1000), keeps the previous tempo.
  if (std::isfinite(bpm) && bpm > 0.0f && bpm < 1000.0f) bpm_ = bpm;
  if (!std::isfinite(barPhase) || std::fabs(barPhase) >= 1e6f) return;
  // |phase| < 1e6 < 2^23 here, so the fraction is exact; negative phases wrap.
  float frac = barPhase - std::floor(barPhase);
  // Example: -0.25 wraps to 0.75. Anything outside [0, 1) after rounding is stored as 0.
  barPhase_ = (frac >= 0.0f && frac < 1.0f) ? frac : 0.0f;
}

// --- GL life cycle and frames ----------------------------------------------

namespace {

// Draws the used part of the input over the whole output while mixed out.
const char* const kCopyBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
void main() { fragColor = texture(uIn, clamp(vUV, 0.0, 1.0) * uMax); }
)";

// Mix at or below this (0.2 % on the display) counts as mixed out.
constexpr float kBypassMix = 0.002f;

struct CopyUniforms {
  float max[2];  // uMax
};
// Describes the copy pass's uMax as read from CopyUniforms.max.
const fx::UniformField kCopyFields[] = {{"uMax", nullptr, 2, 1, offsetof(CopyUniforms, max)}};

// Used before the effect renders and again after every drawn frame.
void bindHostOutput(const fx::FrameContext& ctx) {
  glBindFramebuffer(GL_FRAMEBUFFER, ctx.hostFramebuffer);
  glViewport(0, 0, ctx.width, ctx.height);
}

}  // namespace

bool FxPlugin::initGLObjects() {
  GLint viewportDims[2] = {0, 0}, textureSize = 0, renderbufferSize = 0;
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewportDims);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSize);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferSize);
  // The smallest of the four limits: with viewports up to 16384, textures up to 16384 and
  // renderbuffers up to 8192, frames are capped at 8192.
  maxFrameSide = std::min({viewportDims[0], viewportDims[1], textureSize, renderbufferSize});
  // The vertex array is kept across repeated InitGL calls; still zero after generation means
  // failure.
  if (vao == 0) glGenVertexArrays(1, &vao);
  if (vao == 0) return false;
  if (!copyProgram.build(fx::kFullscreenVertex, fx::passFragmentSource(kCopyBody).c_str(), "copy")) return false;
  fx::PassDesc copy;
  copy.program = &copyProgram;
  copy.vertexArray = vao;
  copy.textures[0] = fx::PassTexture{"uIn", 0};
  copy.uniforms[0] = fx::UniformBlock{kCopyFields, 1};
  if (!copyPass.build(copy)) return false;
  const uint8_t white = 255;
  // One white texel: the mask each frame starts with, kept when the analyser does not run.
  if (!neutralMaskTexture.create(1, 1, GL_R8, true, false, &white)) return false;
  // The effect learns its label and value count. Any failed step fails the whole init, leaving
  // built objects for DeInitGL.
  if (effect && !effect->initGL(fx::EffectSetup{desc.displayName, effectParamCount})) return false;
  // The analyser's GL objects exist only for descriptors with subject isolation.
  if ((desc.flags & fx::kSubjectIsolation) && !subject.initGL()) return false;
  return true;
}

uint32_t FxPlugin::InitGL(const ffgl::Viewport* viewport) {
  fx::flushLog();
  if (viewport) StoreViewport(*viewport);
  // Pending GL errors are drained before building.
  fx::drainGLErrors();
  // glReady gates every frame until the next successful init.
  glReady = initGLObjects();
  fx::resetGLState();
  if (glReady) return ffgl::kSuccess;
  fx::log("%s: GL init failed", desc.displayName);
  return ffgl::kFail;
}

uint32_t FxPlugin::DeInitGL() {
  // Only GL objects are released; the effect object itself lives on, so a later InitGL rebuilds on
  // the same instance.
  if (effect) effect->deinitGL();
  subject.deinitGL();
  copyProgram.release();
  if (vao) glDeleteVertexArrays(1, &vao);
  vao = 0;
  neutralMaskTexture.release();
  glReady = false;
  return ffgl::kSuccess;
}

uint32_t FxPlugin::ProcessOpenGL(const ffgl::ProcessRecord* frame) {
  fx::flushLog();
  try {
    // Keeps anything thrown during a frame from reaching the host.
    return processFrame(frame);
  } catch (...) {
    // Nothing in a frame is expected to throw (uniform locations are
    // resolved at GL initialisation); should anything, the host still gets
    // its GL state back and a failed frame.
    fx::resetGLState();
    // With a null frame, framebuffer 0 is bound.
    glBindFramebuffer(GL_FRAMEBUFFER, frame ? frame->hostFbo : 0);
    fx::log("%s: frame failed (out of memory)", desc.displayName);
    return ffgl::kFail;
  }
}

uint32_t FxPlugin::processFrame(const ffgl::ProcessRecord* frame) {
  // Frames are refused before a successful InitGL, without an effect or without an input texture.
  if (!glReady || !effect || !frame || frame->numInputTextures == 0 || !frame->inputTextures) return ffgl::kFail;
  const ffgl::TextureInfo* in = frame->inputTextures[0];
  // Zero hardware sizes would divide maxU and maxV by zero.
  if (!in || in->handle == 0 || in->hardwareWidth == 0 || in->hardwareHeight == 0) return ffgl::kFail;

  const double t = fx::frameClockNow();
  // The clock advances before the viewport check, so refused frames still count for pause
  // detection.
  const fx::FrameClock::Tick tick = clock.advance(t);
  // A viewport beyond what the context can draw would size the effects'
  // targets and the analyser's mask past the driver's limits; some drivers
  // crash on that instead of reporting an error.
  if (viewportWidth_ <= 0 || viewportHeight_ <= 0 || viewportWidth_ > maxFrameSide ||
      viewportHeight_ > maxFrameSide)
    return ffgl::kFail;

  fx::FrameContext ctx;
  ctx.width = viewportWidth_;
  ctx.height = viewportHeight_;
  ctx.time = tick.time;
  ctx.deltaTime = tick.deltaTime;
  // Counts only frames that passed the checks above.
  ctx.frameIndex = frameCount++;
  ctx.bpm = bpm_;
  ctx.barPhase = barPhase_;
  ctx.inputTexture = in->handle;
  // The share of the allocated texture holding the image: 1920 wide in a 2048 texture gives
  // 0.9375.
  ctx.maxU = float(in->width) / float(in->hardwareWidth);
  ctx.maxV = float(in->height) / float(in->hardwareHeight);
  ctx.maskTexture = neutralMaskTexture.name;
  ctx.personMode = false;
  ctx.subject = &subjectBlock;
  ctx.hostFramebuffer = frame->hostFbo;
  // Gathers host-order values into table order; with the layout above, effectValues[4] reads
  // paramValues[7].
  for (size_t k = 0; k < effectValues.size(); ++k) effectValues[k] = paramValues[effectParamIndex[k]];
  ctx.params = effectValues.data();
  ctx.mix = paramValues[size_t(mixIndex)];

  if (ctx.mix <= kBypassMix) {
    const CopyUniforms uniforms = {{ctx.maxU, ctx.maxV}};
    fx::PassBindings b;
    b.framebuffer = ctx.hostFramebuffer;
    b.width = ctx.width;
    b.height = ctx.height;
    b.textures[0] = ctx.inputTexture;
    b.uniforms[0] = &uniforms;
    copyPass.run(b);
    // Marks the stretch so the next mixed-in frame first resets the effect instead of continuing
    // from its earlier state.
    bypassed = true;
  } else {
    if (bypassed) {
      effect->reset();
      bypassed = false;
    }
    // The analyser runs only when the descriptor has the feature and the effect asks for it with
    // the current values.
    if ((desc.flags & fx::kSubjectIsolation) && effect->wantsSubject(ctx.params)) {
      // The rounded Person value picks the mode; 3 (Whole Frame) turns personMode off.
      const int mode = int(std::lround(paramValues[size_t(personIndex)]));
      const bool hold = effect->holdsPicture(ctx.params);
      // Shot value 1 selects Full Body; any other value selects Close-up.
      subject.setShot(effect->analysisShot(ctx.params) == 1 ? fx::Shot::kFullBody : fx::Shot::kCloseUp);
      subject.update(ctx.inputTexture, ctx.maxU, ctx.maxV, ctx.width, ctx.height, mode,
                     paramValues[size_t(edgeSoftIndex)], (desc.flags & fx::kFaceDetection) != 0, hold, t,
                     tick.deltaTime, frame->hostFbo);
      // Without an analyser mask, the analyser's own neutral mask is used.
      ctx.maskTexture = subject.maskTexture() ? subject.maskTexture() : subject.neutralMaskTexture();
      ctx.personMode = mode != 3;
      // A held picture replaces the input as a whole texture, so the uv limits become 1.
      if (subject.heldPicture() != 0) {
        ctx.inputTexture = subject.heldPicture();
        ctx.maxU = 1.0f;
        ctx.maxV = 1.0f;
      }
      ctx.pictureLate = subject.heldPictureLate();
    }
    // Refreshed on every mixed-in frame, whether or not the analyser ran this time.
    subjectBlock = fx::subjectUniforms(subject.published());  // after the analyser's update
    bindHostOutput(ctx);
    effect->render(ctx);
  }

  // resetGLState leaves framebuffer and viewport alone: these stay the host's.
  bindHostOutput(ctx);
  fx::resetGLState();
  return ffgl::kSuccess;
}
