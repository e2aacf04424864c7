// The raw GL work of one filter inside OBS's context: turning OBS's picture
// (straight alpha, top row first, sRGB-tagged storage) into what an FFGL
// plugin expects (premultiplied, bottom row first, plain RGBA8) and back, and
// putting OBS's GL state back exactly after every call into the plugin.
#pragma once
#include <GL/glew.h>

#include <cstdint>

namespace obsffgl {

// Every piece of GL state that we or a plugin may change while OBS's context
// is current, saved before and put back after. OBS keeps its own copy of what
// it believes is bound, so any difference breaks OBS silently (black output,
// failing uniform calls, wrong colours on later draws).
struct SavedGLState {
  static constexpr int kUnits = 16;
  GLint drawFbo = 0, readFbo = 0, program = 0, vertexArray = 0, arrayBuffer = 0, renderbuffer = 0;
  GLint pixelPack = 0, pixelUnpack = 0, activeTexture = GL_TEXTURE0;
  GLint uniformBuffer = 0;
  // Per unit: 2D, rectangle, cube map and 2D array textures, and the sampler.
  static constexpr int kTargets = 4;
  GLint textures[kUnits][kTargets] = {}, samplers[kUnits] = {};
  GLint viewport[4] = {}, scissorBox[4] = {};
  GLboolean blend = GL_FALSE, scissor = GL_FALSE, depth = GL_FALSE, stencil = GL_FALSE, cull = GL_FALSE;
  GLboolean framebufferSrgb = GL_FALSE, depthMask = GL_TRUE;
  GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  GLint blendSrcRgb = GL_ONE, blendDstRgb = GL_ZERO, blendSrcAlpha = GL_ONE, blendDstAlpha = GL_ZERO;
  GLint blendEqRgb = GL_FUNC_ADD, blendEqAlpha = GL_FUNC_ADD;
  GLfloat blendColor[4] = {};
  GLfloat clearColor[4] = {};
  GLint unpackAlignment = 4, packAlignment = 4, unpackRowLength = 0;
  int units = 0;  // texture units saved (the context's count, at most kUnits)

  void save();
  void restore() const;
};

// The state a plugin is handed: `framebuffer` bound with the viewport on
// (0, 0, width, height), no program, vertex array, buffers, textures or
// samplers on units 0..7 with unit 0 active, blending, scissor, depth,
// stencil, culling and sRGB writes off, every colour written.
void handOverState(GLuint framebuffer, int width, int height);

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
  // The framebuffer the plugin draws into (cleared to transparent here),
  // and the texture it hands the plugin.
  GLuint prepareOutput();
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
