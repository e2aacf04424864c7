// The raw GL work of one filter inside OBS's context: turning OBS's picture
// (straight alpha, top row first, sRGB-tagged storage) into what an FFGL
// plugin expects (premultiplied, bottom row first, plain RGBA8), in one pass.
// The way back (alpha divided out, rows turned) costs no pass of its own: it
// happens where OBS draws the plugin's output anyway, through OBS's own
// effect for premultiplied textures.
// The filter saves OBS's GL state around all of it (host::SavedGlState).
#pragma once
#include <GL/glew.h>

#include <cstdint>

namespace obsffgl {

// One filter's GL objects: the conversion pass, the plugin's input texture
// and the framebuffers the plugin and the pass draw into. Made once and on a
// change of size only: nothing is allocated per frame.
class GlBridge {
 public:
  // Needs the GL entry points loaded and a current context. False with a
  // message when the pass cannot be built.
  bool init(const char** error);
  void release();
  bool ready() const { return program_ != 0; }

  // (Re)allocates the plugin's input texture at this size (kept when the size
  // is the same) and makes `outputTexture` (an RGBA8 texture of this size,
  // owned by the caller) what the plugin draws into.
  bool resize(int width, int height, GLuint outputTexture);
  int width() const { return width_; }
  int height() const { return height_; }

  // OBS's texture `obsTexture` (straight alpha, top row first) into the
  // plugin's input texture (premultiplied, bottom row first).
  void toPlugin(GLuint obsTexture);
  // The framebuffer the plugin draws into (the frame call clears it), and
  // the texture it hands the plugin.
  GLuint outputFramebuffer() const { return pluginFbo_; }
  GLuint inputTexture() const { return inputTex_; }

 private:
  GLuint program_ = 0, vertexArray_ = 0, sampler_ = 0;
  GLuint inputTex_ = 0;
  GLuint passFbo_ = 0, pluginFbo_ = 0;
  int width_ = 0, height_ = 0;
  int inputWidth_ = 0, inputHeight_ = 0;
};

}  // namespace obsffgl
