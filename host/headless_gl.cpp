/*
 * Makes an OpenGL 4.1 core context with no window through EGL's surfaceless platform, and loads
 * GLEW on it. create runs the steps in order: display, API, context, driver pinning, makeCurrent
 * and glewInit. Each failure after the display is set calls destroy, so no half-made display or
 * context stays behind. Every step's error text is taken before that cleanup, because the
 * cleanup's own EGL calls would replace the pending EGL error.
 */
#include "host/headless_gl.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

namespace host {

namespace {

// Reads eglGetError when called, so it must run straight after the failing EGL call.
std::string eglErrorText(const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04x)", what, eglGetError());
  return buf;
}

// Keeps the GL driver Mesa loaded for the context mapped until the process
// ends. Otherwise eglTerminate unloads it, and what the driver still held
// looks leaked from an unknown module to LeakSanitizer; it also spares the
// tests a driver reload per context.
void pinDriver() {
  // Visits every loaded object. RTLD_NOLOAD returns a handle only for an object already mapped,
  // and RTLD_NODELETE marks it never to unload. dlclose then drops only the reference this call
  // added.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const char* path = info->dlpi_name;
        if (path && (std::strstr(path, "/dri/") || std::strstr(path, "libgallium"))) {
          if (void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(h);
        }
        // Returning 0 keeps the walk going over the remaining objects.
        return 0;
      },
      nullptr);
}

}  // namespace

HeadlessGL::~HeadlessGL() { destroy(); }

bool HeadlessGL::create(std::string& error) {
  // Releases any context from an earlier create, so calling create twice leaves one context.
  destroy();
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) {
    error = "EGL has no eglGetPlatformDisplayEXT (is libegl-mesa0 installed?)";
    return false;
  }
  EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (dpy == EGL_NO_DISPLAY) {
    error = eglErrorText("eglGetPlatformDisplayEXT(surfaceless)");
    return false;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(dpy, &major, &minor)) {
    error = eglErrorText("eglInitialize");
    return false;
  }
  // Stored only after eglInitialize succeeds, so the failure paths that call destroy from here on
  // also terminate the display.
  display_ = dpy;
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error = eglErrorText("eglBindAPI(OpenGL)");
    destroy();
    return false;
  }
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
  // No config is given because the context never draws to an EGL surface.
  EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  if (ctx == EGL_NO_CONTEXT) {
    error = eglErrorText("eglCreateContext(OpenGL 4.1 core)");
    destroy();
    return false;
  }
  context_ = ctx;
  // Runs after the context exists, so the driver that context uses is among the objects walked.
  pinDriver();
  if (!makeCurrent()) {
    error = eglErrorText("eglMakeCurrent");
    destroy();
    return false;
  }
  // GLEW's GLX half finds no X display on an EGL context and says so with
  // GLEW_ERROR_NO_GLX_DISPLAY, although the core entry points are loaded.
  glewExperimental = GL_TRUE;
  GLenum err = glewInit();
  // The GLX error is accepted only when two core entry points came back non-null, as evidence that
  // the GL functions themselves loaded.
  if (err != GLEW_OK && !(err == GLEW_ERROR_NO_GLX_DISPLAY && glCreateShader && glGenFramebuffers)) {
    error = std::string("glewInit failed: ") + reinterpret_cast<const char*>(glewGetErrorString(err));
    destroy();
    return false;
  }
  // Empties errors queued during setup, so the caller's first glGetError reflects only its own
  // calls.
  while (glGetError() != GL_NO_ERROR) {
  }
  return true;
}

bool HeadlessGL::makeCurrent() {
  // Returns false without touching EGL when create has not succeeded.
  if (!display_ || !context_) return false;
  return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

// Static: it acts on whatever display is current on this thread, and does nothing when none is.
void HeadlessGL::releaseCurrent() {
  EGLDisplay dpy = eglGetCurrentDisplay();
  if (dpy != EGL_NO_DISPLAY) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Unbinds before destroying the context. Nulling both members makes a second call do nothing.
void HeadlessGL::destroy() {
  if (display_) {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_) eglDestroyContext(display_, context_);
    eglTerminate(display_);
  }
  display_ = nullptr;
  context_ = nullptr;
}

// Needs this context current. It gives an empty string when GL returns null.
std::string HeadlessGL::renderer() const {
  const GLubyte* s = glGetString(GL_RENDERER);
  return s ? reinterpret_cast<const char*>(s) : "";
}

std::string HeadlessGL::version() const {
  const GLubyte* s = glGetString(GL_VERSION);
  return s ? reinterpret_cast<const char*>(s) : "";
}

}  // namespace host
