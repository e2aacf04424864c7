// The raw GL work of one filter inside OBS's context: turning OBS's picture
// (straight alpha, top row first, sRGB-tagged storage) into what an FFGL
// plugin expects (premultiplied, bottom row first, plain RGBA8) and back. The
// filter saves OBS's GL state around all of it (host::SavedGlState).
#pragma once
#include <GL/glew.h>

#include <cstdint>

namespace obsffgl {

// One filter's GL objects: the two conversion passes, the plugin's input
// texture and the framebuffers the plugin and the passes draw into.
class GlBridge {
 public:
  // Needs the GL entry points loaded and a current context. False with a
  // message when the passes cannot be built.
  bool init(const char** error);
  void release();
  bool ready() const { return program_ != 0; }

  // (Re)allocates the plugin's input texture and output at this size.
  bool resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

  // OBS's texture `obsTexture` (straight alpha, top row first) into the
  // plugin's input texture (premultiplied, bottom row first).
  void toPlugin(GLuint obsTexture);
  // The framebuffer the plugin draws into (the frame call clears it), and
  // the texture it hands the plugin.
  GLuint outputFramebuffer() const { return pluginFbo_; }
  GLuint inputTexture() const { return inputTex_; }
  // The plugin's output (premultiplied, bottom row first) into `obsTarget`,
  // an OBS render target, as straight alpha with the rows as they are.
  void fromPlugin(GLuint obsTarget);

 private:
  void drawPass(GLuint target, GLuint source, int mode);

  GLuint program_ = 0, vertexArray_ = 0, sampler_ = 0;
  GLint modeLocation_ = -1, sizeLocation_ = -1;
  GLuint inputTex_ = 0, outputTex_ = 0;
  GLuint passFbo_ = 0, pluginFbo_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace obsffgl
