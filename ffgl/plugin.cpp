/*
 * Gives default behaviour for every overridable plugin operation. GL setup, time, connect and
 * disconnect succeed without doing anything, while parameter setting and frame processing fail
 * until a subclass overrides them. The viewport and beat info are stored in protected fields that
 * subclasses read.
 */
#include "ffgl/plugin.h"

#include <climits>

namespace ffgl {

CFFGLPlugin::CFFGLPlugin(bool supportTopLeftTextureOrientation) {
  SetTopLeftTextureOrientation(supportTopLeftTextureOrientation);
}

CFFGLPlugin::~CFFGLPlugin() = default;

// Values above INT32_MAX are clamped instead of wrapping negative, so 3000000000 becomes
// INT32_MAX.
static int32_t toSigned(uint32_t v) { return v > uint32_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v); }

void CFFGLPlugin::StoreViewport(const Viewport& vp) {
  viewportX_ = toSigned(vp.x);
  viewportY_ = toSigned(vp.y);
  viewportWidth_ = toSigned(vp.width);
  viewportHeight_ = toSigned(vp.height);
}

uint32_t CFFGLPlugin::InitGL(const Viewport*) { return kSuccess; }
uint32_t CFFGLPlugin::DeInitGL() { return kSuccess; }
const char* CFFGLPlugin::GetParameterDisplay(uint32_t) { return ""; }
// Because this rejects every index, a plugin that registers parameters must override it, or
// instantiation fails when the defaults are pushed.
uint32_t CFFGLPlugin::SetFloatParameter(uint32_t, float) { return kFail; }
uint32_t CFFGLPlugin::SetTextParameter(uint32_t, const char*) { return kFail; }
float CFFGLPlugin::GetFloatParameter(uint32_t) { return 0.0f; }
const char* CFFGLPlugin::GetTextParameter(uint32_t) { return ""; }
uint32_t CFFGLPlugin::ProcessOpenGL(const ProcessRecord*) { return kFail; }
void CFFGLPlugin::SetBeatInfo(float bpm, float barPhase) {
  bpm_ = bpm;
  barPhase_ = barPhase;
}
// Frames run on the plugin's own clock; the host's time is accepted and unused.
uint32_t CFFGLPlugin::SetTime(double) { return kSuccess; }
void CFFGLPlugin::SetHostInfo(const char*, const char*) {}
void CFFGLPlugin::SetSampleRate(uint32_t) {}
uint32_t CFFGLPlugin::GetInputStatus(uint32_t input) {
  // With GetMaxInputs 2, inputs 0 and 1 report 1 and input 2 reports 0.
  return input < static_cast<uint32_t>(GetMaxInputs()) ? 1u : 0u;
}
uint32_t CFFGLPlugin::Connect() { return kSuccess; }
uint32_t CFFGLPlugin::Disconnect() { return kSuccess; }
uint32_t CFFGLPlugin::Resize(const Viewport* viewport) {
  // A null viewport fails and leaves the stored viewport as it was.
  if (!viewport) return kFail;
  StoreViewport(*viewport);
  return kSuccess;
}

}  // namespace ffgl
