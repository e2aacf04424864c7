// An effect drawn as one fragment shader over the whole output: the shared
// prelude, the effect header, the effect's body and the composite main.
// Subclasses add passes and uniforms through four hooks.
#pragma once
#include <GL/glew.h>

#include "fx/effect.h"
#include "fx/program.h"

namespace fx {

class PassEffect : public Effect {
 public:
  // body: static GLSL defining `vec4 effect(vec2 uv)`; not owned.
  explicit PassEffect(const char* body) : body_(body) {}
  PassEffect(const PassEffect&) = delete;
  PassEffect& operator=(const PassEffect&) = delete;

  bool initGL() override;
  void deinitGL() override;
  void render(const FrameContext& frame) override;
  bool wantsSubject(const float* params) override;
  void reset() override {}

 protected:
  virtual bool initExtraGL() { return true; }
  virtual void deinitExtraGL() {}
  virtual void prePass(const FrameContext& frame);
  virtual void bindExtra(const FrameContext& frame, Program& program);

  GLuint vertexArray() const { return vertexArray_; }

 private:
  const char* body_;
  Program program_;
  GLuint vertexArray_ = 0;
};

}  // namespace fx
