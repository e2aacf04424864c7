// An effect drawn as one fragment shader over the whole output: the shared
// prelude, the effect header, the effect's body and the composite main.
// Subclasses add passes through the hooks, and textures and uniforms of the
// main pass by declaring them (addTexture, setExtraUniforms) and filling them
// in bindExtra.
#pragma once
#include <GL/glew.h>

#include "fx/effect.h"
#include "fx/pass.h"
#include "fx/program.h"

namespace fx {

class PassEffect : public Effect {
 public:
  // body: static GLSL defining `vec4 effect(vec2 uv)`; not owned.
  explicit PassEffect(const char* body);
  PassEffect(const PassEffect&) = delete;
  PassEffect& operator=(const PassEffect&) = delete;

  bool initGL(const EffectSetup& setup) override;
  void deinitGL() override;
  void render(const FrameContext& frame) override;
  bool wantsSubject(const float* params) override;
  void reset() override {}

 protected:
  // Declares one more texture the main pass reads (call from the
  // constructor); returns its slot in the bindings bindExtra fills. More
  // than kPassTextureSlots in all is a programming error (logic_error).
  int addTexture(const char* sampler, int unit);
  // Describes the subclass's own block of main-pass uniforms (static table;
  // call from the constructor); bindExtra points uniforms[kExtraBlock] at it.
  void setExtraUniforms(const UniformField* fields, int count);
  // Builds a second main program (call from the constructor) that frames at
  // a mix of 1 or more draw with: the clamped effect alone, without reading
  // the source a second time to mix it away.
  void enableFullMixMain() { fullMixMain_ = true; }
  static constexpr int kExtraBlock = 1;

  virtual bool initExtraGL() { return true; }
  virtual void deinitExtraGL() {}
  virtual void prePass(const FrameContext& frame);
  // Fills the textures declared with addTexture (and the extra block) for
  // this frame.
  virtual void bindExtra(const FrameContext& frame, PassBindings& bindings);

  GLuint vertexArray() const { return vertexArray_; }
  // The effect's own parameter count, as the last initGL was told.
  int32_t paramCount() const { return paramCount_; }

 private:
  const char* body_;
  Program program_;
  Program fullProgram_;  // with kCompositeFullMain; only after enableFullMixMain
  GLuint vertexArray_ = 0;
  PassDesc mainDesc_;
  Pass mainPass_;
  Pass fullPass_;
  bool fullMixMain_ = false;
  int textureCount_ = 0;
  int32_t paramCount_ = 0;
};

}  // namespace fx
