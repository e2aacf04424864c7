/*
 * Implements the GL handover and frame call shared by every host. GlFuncs::load fills the function
 * table from a resolver the host supplies. handOverState and clearToTransparent set the state a
 * plugin receives. SavedGlState snapshots and restores what a call may change in a foreign
 * context. callFrame sequences set time, beat info and process on one instance. The GL tokens are
 * declared locally, so no GL header is needed.
 */
#include "host/core/plugin_call.h"

#include <cmath>

namespace host {

namespace {

// The GL numbers used here (as in the GL headers).
enum : unsigned int {
  kZero = 0,
  kOne = 1,
  kColorBufferBit = 0x4000,
  kBlend = 0x0BE2,
  kScissorTest = 0x0C11,
  kViewport = 0x0BA2,
  kColorClearValue = 0x0C22,
  kColorWritemask = 0x0C23,
  kTexture2D = 0x0DE1,
  kTextureBinding2D = 0x8069,
  kFuncAdd = 0x8006,
  kBlendEquationRgb = 0x8009,
  kBlendEquationAlpha = 0x883D,
  kBlendDstRgb = 0x80C8,
  kBlendSrcRgb = 0x80C9,
  kBlendDstAlpha = 0x80CA,
  kBlendSrcAlpha = 0x80CB,
  kTexture0 = 0x84C0,
  kActiveTexture = 0x84E0,
  kVertexArrayBinding = 0x85B5,
  kArrayBuffer = 0x8892,
  kElementArrayBuffer = 0x8893,
  kArrayBufferBinding = 0x8894,
  kElementArrayBufferBinding = 0x8895,
  kPixelPackBuffer = 0x88EB,
  kPixelUnpackBuffer = 0x88EC,
  kPixelPackBufferBinding = 0x88ED,
  kPixelUnpackBufferBinding = 0x88EF,
  kCurrentProgram = 0x8B8D,
  kReadFramebuffer = 0x8CA8,
  kDrawFramebuffer = 0x8CA9,
  kReadFramebufferBinding = 0x8CAA,
  kDrawFramebufferBinding = 0x8CA6,
  kFramebuffer = 0x8D40,
  kRenderbuffer = 0x8D41,
  kRenderbufferBinding = 0x8CA7,
  kUniformBuffer = 0x8A11,
  kUniformBufferBinding = 0x8A28,
  kTextureRectangle = 0x84F5,
  kTextureBindingRectangle = 0x84F6,
  kTextureCubeMap = 0x8513,
  kTextureBindingCubeMap = 0x8514,
  kTexture2DArray = 0x8C1A,
  kTextureBinding2DArray = 0x8C1D,
  kSamplerBinding = 0x8919,
  kMaxCombinedTextureImageUnits = 0x8B4D,
  kScissorBox = 0x0C10,
  kDepthTest = 0x0B71,
  kStencilTest = 0x0B90,
  kCullFace = 0x0B44,
  kFramebufferSrgb = 0x8DB9,
  kDepthWritemask = 0x0B72,
  kBlendColor = 0x8005,
  kUnpackRowLength = 0x0CF2,
  kUnpackAlignment = 0x0CF5,
  kPackAlignment = 0x0D05,
};

// Parallel arrays: index t names the same texture kind in both (the target for binding, the query
// for saving), so their orders must stay matched.
constexpr unsigned int kTextureTargets[SavedGlState::kTargets] = {kTexture2D, kTextureRectangle, kTextureCubeMap,
                                                                  kTexture2DArray};
constexpr unsigned int kTextureBindings[SavedGlState::kTargets] = {kTextureBinding2D, kTextureBindingRectangle,
                                                                   kTextureBindingCubeMap, kTextureBinding2DArray};

// Restores a capability from a saved IsEnabled answer; any non-zero value enables.
void enableIf(const GlFuncs& gl, unsigned int cap, unsigned char on) { on ? gl.Enable(cap) : gl.Disable(cap); }

template <typename Fn>
bool loadOne(Fn& fn, const char* name, GlFuncs::GetProc get, void* user, std::string& error) {
  fn = reinterpret_cast<Fn>(get(name, user));
  // A null from the resolver means missing; only the first missing name is kept in `error`.
  if (!fn && error.empty()) error = std::string("the GL function ") + name + " is missing";
  return fn != nullptr;
}

}  // namespace

bool GlFuncs::load(GetProc get, void* user, std::string& error) {
  error.clear();
  bool ok = true;
  // &= keeps going past a missing function, so every entry is attempted and ok ends false if any
  // one is missing.
  ok &= loadOne(Viewport, "glViewport", get, user, error);
  ok &= loadOne(ClearColor, "glClearColor", get, user, error);
  ok &= loadOne(Clear, "glClear", get, user, error);
  ok &= loadOne(BindFramebuffer, "glBindFramebuffer", get, user, error);
  ok &= loadOne(UseProgram, "glUseProgram", get, user, error);
  ok &= loadOne(BindVertexArray, "glBindVertexArray", get, user, error);
  ok &= loadOne(BindBuffer, "glBindBuffer", get, user, error);
  ok &= loadOne(ActiveTexture, "glActiveTexture", get, user, error);
  ok &= loadOne(BindTexture, "glBindTexture", get, user, error);
  ok &= loadOne(Enable, "glEnable", get, user, error);
  ok &= loadOne(Disable, "glDisable", get, user, error);
  ok &= loadOne(IsEnabled, "glIsEnabled", get, user, error);
  ok &= loadOne(BlendFuncSeparate, "glBlendFuncSeparate", get, user, error);
  ok &= loadOne(BlendEquationSeparate, "glBlendEquationSeparate", get, user, error);
  ok &= loadOne(ColorMask, "glColorMask", get, user, error);
  ok &= loadOne(GetIntegerv, "glGetIntegerv", get, user, error);
  ok &= loadOne(GetFloatv, "glGetFloatv", get, user, error);
  ok &= loadOne(GetBooleanv, "glGetBooleanv", get, user, error);
  ok &= loadOne(Scissor, "glScissor", get, user, error);
  ok &= loadOne(BlendColor, "glBlendColor", get, user, error);
  ok &= loadOne(DepthMask, "glDepthMask", get, user, error);
  ok &= loadOne(PixelStorei, "glPixelStorei", get, user, error);
  ok &= loadOne(BindSampler, "glBindSampler", get, user, error);
  ok &= loadOne(BindRenderbuffer, "glBindRenderbuffer", get, user, error);
  return ok;
}

// True only when all 24 pointers are non-null, which also covers a table filled other than through
// load.
bool GlFuncs::complete() const {
  return Viewport && ClearColor && Clear && BindFramebuffer && UseProgram && BindVertexArray && BindBuffer &&
         ActiveTexture && BindTexture && Enable && Disable && IsEnabled && BlendFuncSeparate && BlendEquationSeparate &&
         ColorMask && GetIntegerv && GetFloatv && GetBooleanv && Scissor && BlendColor && DepthMask && PixelStorei &&
         BindSampler && BindRenderbuffer;
}

void handOverState(const GlFuncs& gl, uint32_t framebuffer, const ffgl::Viewport& vp) {
  // The kFramebuffer target binds both the draw and the read framebuffer.
  gl.BindFramebuffer(kFramebuffer, framebuffer);
  gl.Viewport(int(vp.x), int(vp.y), int(vp.width), int(vp.height));
  gl.UseProgram(0);
  gl.BindVertexArray(0);
  // The element array buffer is left alone: that binding belongs to the vertex array, and vertex
  // array 0 was just bound.
  gl.BindBuffer(kArrayBuffer, 0);
  gl.BindBuffer(kPixelPackBuffer, 0);
  gl.BindBuffer(kPixelUnpackBuffer, 0);
  // Walking units from 7 down to 0 leaves unit 0 active, as the handover promises; only the 2D
  // target and the sampler are emptied on each unit.
  for (int unit = 7; unit >= 0; --unit) {
    gl.ActiveTexture(kTexture0 + unsigned(unit));
    gl.BindTexture(kTexture2D, 0);
    gl.BindSampler(unsigned(unit), 0);
  }
  gl.Disable(kBlend);
  gl.BlendEquationSeparate(kFuncAdd, kFuncAdd);
  // (ONE, ZERO) with ADD writes the source unchanged, so a plugin that enables blending without
  // setting it draws as if blending were off.
  gl.BlendFuncSeparate(kOne, kZero, kOne, kZero);
  gl.Disable(kScissorTest);
  gl.Disable(kDepthTest);
  gl.Disable(kStencilTest);
  gl.Disable(kCullFace);
  gl.Disable(kFramebufferSrgb);
  gl.ColorMask(1, 1, 1, 1);
  gl.ClearColor(0, 0, 0, 0);
  // Alignment 4 and row length 0 are GL's initial values, so tightly packed RGBA rows upload and
  // read back as expected.
  gl.PixelStorei(kUnpackAlignment, 4);
  gl.PixelStorei(kPackAlignment, 4);
  gl.PixelStorei(kUnpackRowLength, 0);
}

void clearToTransparent(const GlFuncs& gl) {
  gl.ClearColor(0, 0, 0, 0);
  // Covers the whole framebuffer only while scissor is off and every channel is written, as
  // handOverState leaves them.
  gl.Clear(kColorBufferBit);
}

void SavedGlState::save(const GlFuncs& gl) {
  // Draw and read bindings are saved separately because a host may have different framebuffers on
  // each.
  gl.GetIntegerv(kDrawFramebufferBinding, &drawFbo_);
  gl.GetIntegerv(kReadFramebufferBinding, &readFbo_);
  gl.GetIntegerv(kRenderbufferBinding, &renderbuffer_);
  gl.GetIntegerv(kViewport, viewport_);
  gl.GetIntegerv(kScissorBox, scissorBox_);
  gl.GetFloatv(kColorClearValue, clear_);
  gl.GetFloatv(kBlendColor, blendColor_);
  gl.GetIntegerv(kCurrentProgram, &program_);
  gl.GetIntegerv(kVertexArrayBinding, &vertexArray_);
  gl.GetIntegerv(kArrayBufferBinding, &arrayBuffer_);
  gl.GetIntegerv(kElementArrayBufferBinding, &elementBuffer_);
  gl.GetIntegerv(kPixelPackBufferBinding, &packBuffer_);
  gl.GetIntegerv(kPixelUnpackBufferBinding, &unpackBuffer_);
  gl.GetIntegerv(kUniformBufferBinding, &uniformBuffer_);
  gl.GetIntegerv(kActiveTexture, &activeTexture_);
  // The unit count comes from the context and is capped at kUnits: with 32 units only 0..15 are
  // saved, and a count left at 0 saves none.
  int maxUnits = 0;
  gl.GetIntegerv(kMaxCombinedTextureImageUnits, &maxUnits);
  units_ = maxUnits < kUnits ? maxUnits : kUnits;
  for (int unit = 0; unit < units_; ++unit) {
    // Texture and sampler bindings are per unit, so each unit is made active to query it; the
    // saved active unit is put back after the loop.
    gl.ActiveTexture(kTexture0 + unsigned(unit));
    for (int t = 0; t < kTargets; ++t) gl.GetIntegerv(kTextureBindings[t], &textures_[unit][t]);
    gl.GetIntegerv(kSamplerBinding, &samplers_[unit]);
  }
  gl.ActiveTexture(unsigned(activeTexture_));
  blend_ = gl.IsEnabled(kBlend);
  scissor_ = gl.IsEnabled(kScissorTest);
  depth_ = gl.IsEnabled(kDepthTest);
  stencil_ = gl.IsEnabled(kStencilTest);
  cull_ = gl.IsEnabled(kCullFace);
  srgb_ = gl.IsEnabled(kFramebufferSrgb);
  gl.GetBooleanv(kDepthWritemask, &depthMask_);
  gl.GetBooleanv(kColorWritemask, colorMask_);
  gl.GetIntegerv(kBlendSrcRgb, &blendSrcRgb_);
  gl.GetIntegerv(kBlendDstRgb, &blendDstRgb_);
  gl.GetIntegerv(kBlendSrcAlpha, &blendSrcAlpha_);
  gl.GetIntegerv(kBlendDstAlpha, &blendDstAlpha_);
  gl.GetIntegerv(kBlendEquationRgb, &blendEqRgb_);
  gl.GetIntegerv(kBlendEquationAlpha, &blendEqAlpha_);
  gl.GetIntegerv(kPackAlignment, &packAlignment_);
  gl.GetIntegerv(kUnpackAlignment, &unpackAlignment_);
  gl.GetIntegerv(kUnpackRowLength, &unpackRowLength_);
}

void SavedGlState::restore(const GlFuncs& gl) const {
  gl.BindFramebuffer(kDrawFramebuffer, unsigned(drawFbo_));
  gl.BindFramebuffer(kReadFramebuffer, unsigned(readFbo_));
  gl.BindRenderbuffer(kRenderbuffer, unsigned(renderbuffer_));
  gl.Viewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  gl.Scissor(scissorBox_[0], scissorBox_[1], scissorBox_[2], scissorBox_[3]);
  gl.ClearColor(clear_[0], clear_[1], clear_[2], clear_[3]);
  gl.BlendColor(blendColor_[0], blendColor_[1], blendColor_[2], blendColor_[3]);
  gl.UseProgram(unsigned(program_));
  // The vertex array must be bound before the element buffer, since that binding is recorded in
  // whichever vertex array is bound; the other order would write the saved buffer into the wrong
  // array.
  gl.BindVertexArray(unsigned(vertexArray_));
  gl.BindBuffer(kElementArrayBuffer, unsigned(elementBuffer_));  // the vertex array's own
  gl.BindBuffer(kArrayBuffer, unsigned(arrayBuffer_));
  gl.BindBuffer(kPixelPackBuffer, unsigned(packBuffer_));
  gl.BindBuffer(kPixelUnpackBuffer, unsigned(unpackBuffer_));
  gl.BindBuffer(kUniformBuffer, unsigned(uniformBuffer_));
  // Only the units counted by save are rebound; a state that was never saved rebinds none.
  for (int unit = 0; unit < units_; ++unit) {
    gl.ActiveTexture(kTexture0 + unsigned(unit));
    for (int t = 0; t < kTargets; ++t) gl.BindTexture(kTextureTargets[t], unsigned(textures_[unit][t]));
    gl.BindSampler(unsigned(unit), unsigned(samplers_[unit]));
  }
  // Set last, because the loop left the last saved unit active.
  gl.ActiveTexture(unsigned(activeTexture_));
  enableIf(gl, kBlend, blend_);
  enableIf(gl, kScissorTest, scissor_);
  enableIf(gl, kDepthTest, depth_);
  enableIf(gl, kStencilTest, stencil_);
  enableIf(gl, kCullFace, cull_);
  enableIf(gl, kFramebufferSrgb, srgb_);
  gl.DepthMask(depthMask_);
  gl.BlendFuncSeparate(unsigned(blendSrcRgb_), unsigned(blendDstRgb_), unsigned(blendSrcAlpha_),
                       unsigned(blendDstAlpha_));
  gl.BlendEquationSeparate(unsigned(blendEqRgb_), unsigned(blendEqAlpha_));
  gl.ColorMask(colorMask_[0], colorMask_[1], colorMask_[2], colorMask_[3]);
  gl.PixelStorei(kPackAlignment, packAlignment_);
  gl.PixelStorei(kUnpackAlignment, unpackAlignment_);
  gl.PixelStorei(kUnpackRowLength, unpackRowLength_);
}

float barPhaseAt(double seconds, float bpm) {
  // Four beats to the bar: at 120 bpm a bar lasts 2 s, so 3 s gives 3 * 120 / 60 / 4 = 1.5, a
  // phase of 0.5.
  double phase = std::fmod(seconds * double(bpm) / 60.0 / 4.0, 1.0);
  // fmod keeps the sign of its argument, so -0.5 s at 120 bpm gives -0.25, which is moved to 0.75.
  if (phase < 0) phase += 1.0;
  return float(phase);
}

uint32_t callFrame(const PluginLibrary& lib, void* instance, const GlFuncs& gl, const FrameCall& frame) {
  // Refused before any GL change: no instance, more inputs than the local arrays below hold, or a
  // count without an array.
  if (!instance || frame.inputCount > kMaxInputs || (frame.inputCount > 0 && !frame.inputs)) return ffgl::kFail;
  handOverState(gl, frame.framebuffer, frame.viewport);
  // Set time takes a pointer, so the milliseconds are held in a local.
  double ms = hostTimeMilliseconds(frame.seconds);
  lib.callP(ffgl::kSetTime, &ms, instance);
  // Tempo and bar phase come from the same host time as set time.
  ffgl::BeatInfo beat{frame.bpm, barPhaseAt(frame.seconds, frame.bpm)};
  lib.callP(ffgl::kSetBeatInfo, &beat, instance);
  // Set time and beat info hand GL back as they found it, or should; the
  // frame starts from the host's state either way.
  handOverState(gl, frame.framebuffer, frame.viewport);
  clearToTransparent(gl);
  // The plugin receives pointers to these local copies, not to the caller's const `frame.inputs`.
  ffgl::TextureInfo copies[kMaxInputs];
  ffgl::TextureInfo* list[kMaxInputs] = {};
  for (uint32_t i = 0; i < frame.inputCount; ++i) {
    copies[i] = frame.inputs[i];
    list[i] = &copies[i];
  }
  // A source gets a null list with a count of zero rather than a pointer to the empty local array.
  ffgl::ProcessRecord record{frame.inputCount, frame.inputCount ? list : nullptr, frame.framebuffer};
  return lib.callP(ffgl::kProcessOpenGL, &record, instance);
}

}  // namespace host
