// The host side of every check: a GL context, the library loaded as hosts
// load it, the host's output framebuffer (floating point, so that a NaN the
// plugin draws stays visible) and an input texture, and plugin calls made
// with the state a host hands over.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/check/checks.h"
#include "host/check/report.h"
#include "host/headless_gl.h"
#include "host/core/plugin_library.h"
#include "media/image_io.h"

namespace fxcheck {

class Rig {
 public:
  Rig() = default;
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  // The contexts stay until the process ends: destroying one would end the
  // display the others share.
  ~Rig() = default;

  // Creates the context, then loads the library and reads its parameters.
  bool startGL(std::string& error);
  bool loadLibrary(const std::string& path, std::string& error);
  bool start(const std::string& path, std::string& error) { return startGL(error) && loadLibrary(path, error); }

  host::HeadlessGL& gl() { return *surfaces_[cur_].gl; }
  // A further context with a canvas and input of its own (the same picture);
  // it becomes current. useContext switches between them.
  bool addContext(std::string& error);
  void useContext(size_t i);
  // Never unloaded when the check ends: threads a plugin left running would
  // crash in unmapped code, and the crash would be blamed on the wrong check.
  // The child process ends right after its check.
  host::PluginLibrary& lib = *new host::PluginLibrary;
  std::vector<host::ParamInfo> params;
  int maxSide = 0;  // the largest frame side this context takes

  // The host's output: a framebuffer of at least w x h; frames use its
  // bottom-left w x h corner.
  void setCanvas(int w, int h);
  // The input: `picture` (straight alpha, top row first) premultiplied into
  // the bottom-left of a texture of texW x texH (0: the picture's size).
  void setInput(const fx::Image& picture, int texW = 0, int texH = 0);
  // The picture size the next frames announce (within the texture).
  void setInputSize(int w, int h) { tex_.width = uint32_t(w), tex_.height = uint32_t(h); }
  int inputWidth() const { return int(tex_.width); }
  int inputHeight() const { return int(tex_.height); }

  // The state a host hands over before each call: its framebuffer bound,
  // the viewport of the frame, defaults for everything else.
  void hostState();
  int viewWidth() const { return viewW_; }
  int viewHeight() const { return viewH_; }
  void setView(int w, int h) { viewW_ = w, viewH_ = h; }

  // Plugin calls, each with the host's state set first.
  void* instantiate(int w, int h);  // null when refused; sets the view
  uint32_t deinstantiate(void* inst);
  uint32_t resize(void* inst, int w, int h);  // sets the view
  uint32_t frame(void* inst);
  uint32_t setParam(void* inst, uint32_t index, float v);
  uint32_t setTime(void* inst, double seconds);  // sent in milliseconds
  uint32_t frameInputs() const { return frameInputs_; }

  // The output of the view, RGBA floats, bottom row first.
  std::vector<float> readView();
  // The input picture as the plugin saw it (premultiplied), for comparisons.
  const std::vector<float>& inputPixels() const { return inputFloats_; }
  int pictureWidth() const { return picW_; }
  int pictureHeight() const { return picH_; }

  // A host copy frame: the input picture drawn into the view by the host itself.
  void copyFrame();

  GLuint framebuffer() const { return fbo_; }

 private:
  struct Surface {
    host::HeadlessGL* gl = nullptr;
    GLuint fbo = 0, canvasTex = 0, inputTex = 0, readFbo = 0;
    int canvasW = 0, canvasH = 0;
  };
  std::vector<Surface> surfaces_;
  size_t cur_ = 0;
  GLuint fbo_ = 0, canvasTex_ = 0, inputTex_ = 0, readFbo_ = 0;  // the current surface's
  int canvasW_ = 0, canvasH_ = 0, viewW_ = 0, viewH_ = 0, picW_ = 0, picH_ = 0;
  fx::Image picture_;
  int texW_ = 0, texH_ = 0;
  void save();
  void load();
  std::vector<float> inputFloats_;
  ffgl::TextureInfo tex_{};
  ffgl::TextureInfo* texList_[host::kMaxInputs] = {&tex_, &tex_, &tex_, &tex_};
  uint32_t frameInputs_ = 1;
  ffgl::ProcessRecord record_{};
};

// The first step of a check that drives the plugin: the context and the
// library, then, with a size, the canvas and the test card as the input at
// that size. False, with the check's failed result in `failed`, when the
// library does not load.
bool startRig(Rig& r, const char* check, const CheckOptions& o, ChildChannel& out, CheckResult& failed, int w = 0,
              int h = 0);

// A finished check's result with its verdict, figure and detail.
CheckResult result(const char* name, Verdict v, const std::string& figure, const std::string& call = "",
                   const std::string& detail = "");
// Counts of non-finite values in an output.
size_t nonFinite(const std::vector<float>& px);
// printf into a std::string.
#ifdef __MINGW32__
std::string format(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
// The plugin's log lines on stderr.
void FFGL_CALL pluginLog(char* line);

}  // namespace fxcheck
