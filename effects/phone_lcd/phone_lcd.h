// The Phone LCD effect: the LCD look, preceded by the auto-level measurement
// when "Auto Level" is on. Where cells are at least two pixels wide, each
// cell is decided once in a small pass with one fragment per cell, and the
// look reads the decisions back; finer cells are decided per pixel by the
// single-pass form. Both forms give the same bits.
#pragma once
#include "fx/pass.h"
#include "fx/pass_effect.h"
#include "fx/program.h"
#include "fx/render_target.h"

namespace fx {

class PhoneLcd : public PassEffect {
 public:
  PhoneLcd();

  void render(const FrameContext& frame) override;
  void reset() override { fresh_ = true; }

  // False draws every frame with the single-pass form (for comparisons).
  void setCellPass(bool enabled) { cellPassEnabled_ = enabled; }
  // Whether the last rendered frame went through the cell pass.
  bool lastFrameUsedCells() const { return lastFrameUsedCells_; }
  const RenderTarget& cellTarget() const { return cellTarget_; }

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
  // The cell grid of this frame (cells x cells) when the cell pass can draw
  // it; false when the single-pass form must.
  bool cellGrid(const FrameContext& frame, GLint& columns, GLint& rows);

  Program cellProgram_;
  Pass cellPass_;
  Program lookPrograms_[2];  // reading uCells: [0] any mix, [1] mix of 1 or more
  Pass lookPasses_[2];
  RenderTarget cellTarget_;  // R8, one texel per cell; sized for 2-pixel cells
  GLint failedWidth_ = 0;    // a cell target size whose creation failed
  GLint failedHeight_ = 0;
  bool cellPassEnabled_ = true;
  bool lastFrameUsedCells_ = false;
  Program autoProgram_;
  Pass autoPass_;
  int levelSlot_;                 // main-pass slot of uAuto, the newest level
  RenderTarget levelTargets_[2];  // 1x1 RGBA16F; written alternately
  int current_ = 0;               // holds the newest result
  bool fresh_ = true;             // next measurement ignores the history
};

}  // namespace fx
