#include "host/gl_funcs.h"

#include <GL/glew.h>

namespace host {

const GlFuncs& glewFuncs() {
  // GLEW's pointers are filled by glewInit; read them on every call, since
  // a context made later may have loaded them afresh.
  thread_local GlFuncs f;
  f.Viewport = glViewport;
  f.ClearColor = glClearColor;
  f.Clear = glClear;
  f.BindFramebuffer = glBindFramebuffer;
  f.UseProgram = glUseProgram;
  f.BindVertexArray = glBindVertexArray;
  f.BindBuffer = glBindBuffer;
  f.ActiveTexture = glActiveTexture;
  f.BindTexture = glBindTexture;
  f.Enable = glEnable;
  f.Disable = glDisable;
  f.IsEnabled = glIsEnabled;
  f.BlendFuncSeparate = glBlendFuncSeparate;
  f.BlendEquationSeparate = glBlendEquationSeparate;
  f.ColorMask = glColorMask;
  f.GetIntegerv = glGetIntegerv;
  f.GetFloatv = glGetFloatv;
  f.GetBooleanv = glGetBooleanv;
  f.Scissor = glScissor;
  f.BlendColor = glBlendColor;
  f.DepthMask = glDepthMask;
  f.PixelStorei = glPixelStorei;
  f.BindSampler = glBindSampler;
  f.BindRenderbuffer = glBindRenderbuffer;
  return f;
}

}  // namespace host
