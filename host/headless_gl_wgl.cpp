// The Windows form of the headless context: a hidden window whose device
// context gets a legacy WGL context first, because wglCreateContextAttribsARB
// (the only way to ask for a 4.1 core profile) is itself loaded through one.
#include "host/headless_gl.h"

#include <GL/glew.h>
#include <windows.h>

#include <cstdio>

namespace host {

namespace {

// WGL_ARB_create_context and WGL_ARB_create_context_profile, from the
// extension's published token values.
constexpr int kContextMajorVersion = 0x2091;
constexpr int kContextMinorVersion = 0x2092;
constexpr int kContextProfileMask = 0x9126;
constexpr int kContextCoreProfileBit = 0x0001;
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

const wchar_t kWindowClass[] = L"fxhost-gl";

// Reads GetLastError when called, so it belongs right after the failing Windows call.
std::string lastError(const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (error %lu)", what, static_cast<unsigned long>(GetLastError()));
  return buf;
}

}  // namespace

HeadlessGL::~HeadlessGL() { destroy(); }

bool HeadlessGL::create(std::string& error) {
  // Releases any window and context from an earlier create first.
  destroy();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  // CS_OWNDC gives the window a device context of its own, so the DC taken below keeps its pixel
  // format for the window's whole life.
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  // An already registered class is accepted, so a second create in the same process reuses it.
  if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    error = lastError("RegisterClass");
    return false;
  }
  // Never shown: rendering goes into framebuffer objects.
  HWND window = CreateWindowExW(0, kWindowClass, L"fxhost", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                                instance, nullptr);
  if (!window) {
    error = lastError("CreateWindow");
    return false;
  }
  // The window handle lives in display_ and its DC in device_. From here on, every failure calls
  // destroy, which releases both.
  display_ = window;
  HDC dc = GetDC(window);
  device_ = dc;

  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.iLayerType = PFD_MAIN_PLANE;
  int format = ChoosePixelFormat(dc, &pfd);
  // The window is new on each create, so its pixel format has not been set yet; a format can be
  // set only once per window.
  if (!format || !SetPixelFormat(dc, format, &pfd)) {
    error = lastError("choosing an OpenGL pixel format") + "; does the display support OpenGL?";
    destroy();
    return false;
  }
  // This context exists only to be current while wglGetProcAddress is asked for the extension
  // entry point, which needs a current context.
  HGLRC legacy = wglCreateContext(dc);
  if (!legacy || !wglMakeCurrent(dc, legacy)) {
    error = lastError("wglCreateContext");
    if (legacy) wglDeleteContext(legacy);
    destroy();
    return false;
  }
  auto createAttribs =
      reinterpret_cast<CreateContextAttribsFn>(reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
  const int attribs[] = {kContextMajorVersion, 4, kContextMinorVersion, 1,
                         kContextProfileMask, kContextCoreProfileBit, 0};
  // No share context is passed, so the core context shares no objects with any other.
  HGLRC core = createAttribs ? createAttribs(dc, nullptr, attribs) : nullptr;
  // The legacy context is released and deleted whether or not the core one was made, so on any
  // later path only the core context remains.
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (!core) {
    // A null function pointer and a failed call get different messages, so the user can tell a
    // missing extension from a refused request.
    error = createAttribs ? lastError("wglCreateContextAttribsARB(OpenGL 4.1 core)")
                          : "the OpenGL driver has no wglCreateContextAttribsARB";
    destroy();
    return false;
  }
  context_ = core;
  // The core context replaces the deleted legacy one as current on the same DC.
  if (!makeCurrent()) {
    error = lastError("wglMakeCurrent");
    destroy();
    return false;
  }
  glewExperimental = GL_TRUE;
  GLenum err = glewInit();
  // Unlike the EGL form, any glewInit result other than GLEW_OK is a failure here.
  if (err != GLEW_OK) {
    error = std::string("glewInit failed: ") + reinterpret_cast<const char*>(glewGetErrorString(err));
    destroy();
    return false;
  }
  // Drains errors queued during setup, so the caller starts with an empty queue.
  while (glGetError() != GL_NO_ERROR) {
  }
  return true;
}

// Static, and needs no instance: it clears whatever context is current on this thread.
void HeadlessGL::releaseCurrent() { wglMakeCurrent(nullptr, nullptr); }

bool HeadlessGL::makeCurrent() {
  // False without calling WGL when no context has been made yet.
  if (!device_ || !context_) return false;
  return wglMakeCurrent(static_cast<HDC>(device_), static_cast<HGLRC>(context_)) == TRUE;
}

// Each release step runs only for what exists. The context is unbound before deletion, and the DC
// is given back while its window still exists. Nulling all three makes a second call do nothing.
void HeadlessGL::destroy() {
  if (context_) {
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(static_cast<HGLRC>(context_));
  }
  if (device_) ReleaseDC(static_cast<HWND>(display_), static_cast<HDC>(device_));
  if (display_) DestroyWindow(static_cast<HWND>(display_));
  display_ = context_ = device_ = nullptr;
}

std::string HeadlessGL::renderer() const {
  const GLubyte* s = glGetString(GL_RENDERER);
  return s ? reinterpret_cast<const char*>(s) : "";
}

std::string HeadlessGL::version() const {
  const GLubyte* s = glGetString(GL_VERSION);
  return s ? reinterpret_cast<const char*>(s) : "";
}

}  // namespace host
