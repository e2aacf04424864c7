// The interface between the plugin instance and the effect it drives.
#pragma once
#include <cstdint>

#include "fx/frame_context.h"

namespace fx {

// What the plugin instance tells its effect about itself when GL starts: the
// name its programs are labelled with in log lines, and how many of the
// frame's parameter values are the effect's own (the rest never reach uP).
struct EffectSetup {
  const char* label = "";
  int32_t paramCount = 0;
};

class Effect {
 public:
  virtual ~Effect() = default;
  virtual bool initGL(const EffectSetup& setup) = 0;
  virtual void deinitGL() = 0;
  virtual void render(const FrameContext& frame) = 0;
  // Asked every rendered frame, only for effects with person isolation.
  virtual bool wantsSubject(const float* params) = 0;
  // Asked with wantsSubject: true to be shown the frame the person mask was
  // computed from (FrameContext::inputTexture then is that held copy)
  // instead of the newest frame.
  virtual bool holdsPicture(const float* /*params*/) { return false; }
  // Asked with wantsSubject: how the analysis frames the picture, 0 for a
  // close-up (the whole frame at the network's size), 1 for full-body shots
  // (aspect kept, wide and tall frames also in square tiles).
  virtual int32_t analysisShot(const float* /*params*/) { return 0; }
  // Called before the first rendered frame after one or more bypassed frames.
  virtual void reset() = 0;
};

}  // namespace fx
