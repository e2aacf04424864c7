#include "ffgl/gl_loader.h"

#include <GL/glew.h>

#include <mutex>

namespace ffgl {

namespace {

bool entryPointsPresent() {
  return glCreateShader && glShaderSource && glCompileShader && glCreateProgram && glLinkProgram &&
         glUseProgram && glGetUniformLocation && glUniform1fv && glGenVertexArrays && glBindVertexArray &&
         glGenFramebuffers && glBindFramebuffer && glFramebufferTexture2D && glCheckFramebufferStatus &&
         glActiveTexture && glBlendEquation && glBindBuffer && glDeleteVertexArrays && glDeleteFramebuffers;
}

bool load() {
  glewExperimental = GL_TRUE;
  GLenum err = glewInit();
  if (err == GLEW_OK) return entryPointsPresent();
  // On an EGL context GLEW's GLX half finds no X display and reports it,
  // although every core entry point has been loaded. Hosts use GLX, WGL, CGL
  // and EGL alike, so judge by the entry points themselves.
  if (err == GLEW_ERROR_NO_GLX_DISPLAY) return entryPointsPresent();
  return false;
}

}  // namespace

bool loadGLOnce() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = load(); });
  return ok;
}

}  // namespace ffgl
