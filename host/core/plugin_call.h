// What every plugin call of every host of ours is made with, in one place so
// that a fix lands in all of them at once (fxhost render/sheet/clips/live/
// check, the GStreamer elements, the OBS filters):
//
//  - the GL state a host hands over: its framebuffer bound, the viewport set
//    to the output, no program, vertex array or buffers, texture unit 0 active
//    and units 0..7 empty, blending off with (ONE, ZERO) and ADD, scissor off,
//    every colour written;
//  - the output framebuffer cleared to transparent black before every frame
//    (a plugin that blends additively would pile frames up otherwise);
//  - the host time sent in milliseconds (set time), with the beat info;
//  - the input and output conventions: textures hold premultiplied RGBA with
//    the bottom row first and the picture in the bottom-left corner of a
//    texture that may be larger (hardware size); the output is drawn the same
//    way into the host's framebuffer;
//  - in a context that belongs to someone else (GStreamer's, OBS's), every
//    piece of GL state the call changes put back afterwards (SavedGlState).
//
// GL is reached through GlFuncs, filled from whatever loader the host uses
// (GLEW in fxhost, GStreamer's function table, a get-proc-address), so this
// library creates no context and links no GL library of its own.
#pragma once
#include <cstdint>
#include <string>

#include "ffgl/abi.h"
#include "host/core/plugin_library.h"

#if defined(_WIN32)
#define FX_GL_CALL __stdcall
#else
#define FX_GL_CALL
#endif

namespace host {

// The GL entry points the calls below use (GL 3.0 and later; all core 4.1).
struct GlFuncs {
  void(FX_GL_CALL* Viewport)(int x, int y, int width, int height) = nullptr;
  void(FX_GL_CALL* ClearColor)(float r, float g, float b, float a) = nullptr;
  void(FX_GL_CALL* Clear)(unsigned int mask) = nullptr;
  void(FX_GL_CALL* BindFramebuffer)(unsigned int target, unsigned int framebuffer) = nullptr;
  void(FX_GL_CALL* UseProgram)(unsigned int program) = nullptr;
  void(FX_GL_CALL* BindVertexArray)(unsigned int array) = nullptr;
  void(FX_GL_CALL* BindBuffer)(unsigned int target, unsigned int buffer) = nullptr;
  void(FX_GL_CALL* ActiveTexture)(unsigned int unit) = nullptr;
  void(FX_GL_CALL* BindTexture)(unsigned int target, unsigned int texture) = nullptr;
  void(FX_GL_CALL* Enable)(unsigned int cap) = nullptr;
  void(FX_GL_CALL* Disable)(unsigned int cap) = nullptr;
  unsigned char(FX_GL_CALL* IsEnabled)(unsigned int cap) = nullptr;
  void(FX_GL_CALL* BlendFuncSeparate)(unsigned int srcRgb, unsigned int dstRgb, unsigned int srcAlpha,
                                      unsigned int dstAlpha) = nullptr;
  void(FX_GL_CALL* BlendEquationSeparate)(unsigned int rgb, unsigned int alpha) = nullptr;
  void(FX_GL_CALL* ColorMask)(unsigned char r, unsigned char g, unsigned char b, unsigned char a) = nullptr;
  void(FX_GL_CALL* GetIntegerv)(unsigned int name, int* out) = nullptr;
  void(FX_GL_CALL* GetFloatv)(unsigned int name, float* out) = nullptr;
  void(FX_GL_CALL* GetBooleanv)(unsigned int name, unsigned char* out) = nullptr;
  void(FX_GL_CALL* Scissor)(int x, int y, int width, int height) = nullptr;
  void(FX_GL_CALL* BlendColor)(float r, float g, float b, float a) = nullptr;
  void(FX_GL_CALL* DepthMask)(unsigned char on) = nullptr;
  void(FX_GL_CALL* PixelStorei)(unsigned int name, int value) = nullptr;
  void(FX_GL_CALL* BindSampler)(unsigned int unit, unsigned int sampler) = nullptr;
  void(FX_GL_CALL* BindRenderbuffer)(unsigned int target, unsigned int renderbuffer) = nullptr;

  // Fills every entry through `getProcAddress` ("glViewport" ...). False with
  // the first missing name in `error`.
  using GetProc = void* (*)(const char* name, void* user);
  bool load(GetProc getProcAddress, void* user, std::string& error);
  bool complete() const;
};

// Sets the state a host hands a plugin (see above) with `framebuffer` bound
// and the viewport at `viewport`. Made before every plugin call.
void handOverState(const GlFuncs& gl, uint32_t framebuffer, const ffgl::Viewport& viewport);

// Clears the whole bound framebuffer to transparent black (the clear colour
// is left at 0,0,0,0, as hosts hand it over). Needs scissor off.
void clearToTransparent(const GlFuncs& gl);

// Every piece of GL state that we or a plugin may change while someone
// else's context is current, saved before a call and put back after it.
// Hosts that keep their own copy of what they believe is bound (OBS does)
// break silently on any difference: black output, failing uniform calls,
// wrong colours on later draws. Fixed size: saving and restoring allocate
// nothing.
class SavedGlState {
 public:
  static constexpr int kUnits = 16;   // texture units saved (at most; the context's count)
  static constexpr int kTargets = 4;  // 2D, rectangle, cube map and 2D array textures per unit

  void save(const GlFuncs& gl);
  void restore(const GlFuncs& gl) const;

 private:
  int drawFbo_ = 0, readFbo_ = 0, renderbuffer_ = 0, viewport_[4] = {0, 0, 0, 0}, scissorBox_[4] = {0, 0, 0, 0};
  float clear_[4] = {0, 0, 0, 0}, blendColor_[4] = {0, 0, 0, 0};
  int program_ = 0, vertexArray_ = 0, arrayBuffer_ = 0, elementBuffer_ = 0, packBuffer_ = 0, unpackBuffer_ = 0,
      uniformBuffer_ = 0;
  int activeTexture_ = 0, units_ = 0, textures_[kUnits][kTargets] = {}, samplers_[kUnits] = {};
  unsigned char blend_ = 0, scissor_ = 0, depth_ = 0, stencil_ = 0, cull_ = 0, srgb_ = 0, depthMask_ = 1;
  unsigned char colorMask_[4] = {1, 1, 1, 1};
  int blendSrcRgb_ = 1, blendDstRgb_ = 0, blendSrcAlpha_ = 1, blendDstAlpha_ = 0, blendEqRgb_ = 0, blendEqAlpha_ = 0;
  int packAlignment_ = 4, unpackAlignment_ = 4, unpackRowLength_ = 0;
};

// The host time as plugins are sent it: milliseconds.
inline double hostTimeMilliseconds(double seconds) { return seconds * 1000.0; }
// The bar phase (0..1, four beats to the bar) at `seconds` at `bpm`.
float barPhaseAt(double seconds, float bpm);

// One frame as every host of ours makes it.
struct FrameCall {
  double seconds = 0;  // host time (sent in milliseconds)
  float bpm = 120.0f;  // beat info sent with it
  // The inputs: `inputCount` textures (none for a source, two for a mixer).
  const ffgl::TextureInfo* inputs = nullptr;
  uint32_t inputCount = 0;
  uint32_t framebuffer = 0;  // the host's output
  ffgl::Viewport viewport{};
};

// Hands over the state, binds the output and sets the viewport, clears it to
// transparent, sends set time (milliseconds) and the beat info, then
// process. Returns the plugin's answer to process (kFail for more than
// kMaxInputs inputs). The state is left as the plugin left it: hosts in their
// own context check it or hand it over again; in someone else's, wrap the call
// in a SavedGlState.
uint32_t callFrame(const PluginLibrary& lib, void* instance, const GlFuncs& gl, const FrameCall& frame);

}  // namespace host
