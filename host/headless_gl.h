// A real OpenGL 4.1 core context with no display: EGL's surfaceless platform
// (Mesa's software rasteriser on our machines) on Linux, WGL on a hidden
// window on Windows. Rendering goes into framebuffer objects only. GL entry
// points are loaded with GLEW.
#pragma once
#include <string>

namespace host {

class HeadlessGL {
 public:
  HeadlessGL() = default;
  ~HeadlessGL();
  HeadlessGL(const HeadlessGL&) = delete;
  HeadlessGL& operator=(const HeadlessGL&) = delete;

  // Creates the context and makes it current on the calling thread.
  bool create(std::string& error);
  bool makeCurrent();
  // Leaves the calling thread with no context current.
  static void releaseCurrent();
  void destroy();

  std::string renderer() const;
  std::string version() const;

 private:
  void* display_ = nullptr;  // EGL display; the hidden window on Windows
  void* context_ = nullptr;
#ifdef _WIN32
  void* device_ = nullptr;   // the window's device context
#endif
};

}  // namespace host
