// The interface between the plugin instance and the effect it drives.
#pragma once

#include "fx/frame_context.h"

namespace fx {

class Effect {
 public:
  virtual ~Effect() = default;
  virtual bool initGL() = 0;
  virtual void deinitGL() = 0;
  virtual void render(const FrameContext& frame) = 0;
  // Asked every rendered frame, only for effects with person isolation.
  virtual bool wantsSubject(const float* params) = 0;
  // Called before the first rendered frame after one or more bypassed frames.
  virtual void reset() = 0;
};

}  // namespace fx
