// The Phone LCD effect: the LCD look as a single pass, preceded by the
// auto-level measurement when "Auto Level" is on.
#pragma once
#include "fx/pass.h"
#include "fx/pass_effect.h"
#include "fx/program.h"
#include "fx/render_target.h"

namespace fx {

class PhoneLcd : public PassEffect {
 public:
  PhoneLcd();

  void reset() override { fresh_ = true; }

  // Read-only views of the auto-level history, for inspection.
  const RenderTarget& levelTarget(int i) const { return levelTargets_[i & 1]; }
  int current() const { return current_; }
  bool fresh() const { return fresh_; }

 protected:
  bool initExtraGL() override;
  void deinitExtraGL() override;
  void prePass(const FrameContext& frame) override;
  void bindExtra(const FrameContext& frame, PassBindings& bindings) override;

 private:
  Program autoProgram_;
  Pass autoPass_;
  int levelSlot_;                 // main-pass slot of uAuto, the newest level
  RenderTarget levelTargets_[2];  // 1x1 RGBA16F; written alternately
  int current_ = 0;               // holds the newest result
  bool fresh_ = true;             // next measurement ignores the history
};

}  // namespace fx
