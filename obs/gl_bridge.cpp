/*
 * Turns OBS's texture into the plugin's input texture with one draw of a single triangle. init
 * builds the shader program, an empty vertex array, a nearest sampler that skips sRGB decoding and
 * two framebuffers. resize then attaches the input texture to the pass framebuffer and the
 * caller's texture to the plugin's framebuffer, and toPlugin draws into the pass framebuffer each
 * frame. resize needs a successful init first, since it binds framebuffers that init creates.
 * release zeroes every name and size, so init can rebuild from nothing.
 */
#include "obs/gl_bridge.h"

#include "host/gl_funcs.h"

namespace obsffgl {

namespace {

// One triangle over the whole target, the texture coordinates turned over:
// the picture's top row (OBS's first) lands at the bottom (FFGL's first).
// Read through the nearest sampler at texel centres, each output pixel is
// one input texel.
const char* const kVertexShader =
    "#version 330 core\n"
    "out vec2 uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));\n"
    "  uv = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

// Alpha premultiplied.
const char* const kFragmentShader =
    "#version 330 core\n"
    "uniform sampler2D tex;\n"
    "in vec2 uv;\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "  vec4 c = texture(tex, uv);\n"
    "  colour = vec4(c.rgb * c.a, c.a);\n"
    "}\n";

// Returns 0 and deletes the shader when it fails to compile; the info log is not read, so the
// caller only reports a general message.
GLuint compile(GLenum kind, const char* source) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = GL_FALSE;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// The plugin samples this texture with these linear, clamped parameters. The pass writes it
// through a bound sampler, which overrides them. Its contents are undefined until the first
// toPlugin.
GLuint makeTexture(int width, int height) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

}  // namespace

bool GlBridge::init(const char** error) {
  // Lets init serve as a rebuild: objects from an earlier init are deleted, and inputTex_ is
  // dropped so the next resize allocates it again.
  release();
  GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
  GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  // Whichever shader did compile is deleted, so a half-built pair does not stay behind.
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    *error = "the conversion shaders do not compile in this context";
    return false;
  }
  program_ = glCreateProgram();
  glAttachShader(program_, vs);
  glAttachShader(program_, fs);
  glLinkProgram(program_);
  // Deleting after the link is allowed: the program keeps the linked code, and deletion waits
  // while the shaders are attached.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = GL_FALSE;
  glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (!linked) {
    // program_ goes back to 0 so ready() stays false and the next prepare tries init again.
    glDeleteProgram(program_);
    program_ = 0;
    *error = "the conversion shaders do not link in this context";
    return false;
  }
  // A core profile draws only with a vertex array bound, even though the vertex shader reads no
  // attributes and builds its positions from gl_VertexID.
  glGenVertexArrays(1, &vertexArray_);
  // OBS's textures are stored as sRGB; the plugin works on the stored values
  // as they are, so they are read without decoding.
  glGenSamplers(1, &sampler_);
  glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler_, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
  glGenFramebuffers(1, &passFbo_);
  glGenFramebuffers(1, &pluginFbo_);
  return true;
}

void GlBridge::release() {
  if (program_) glDeleteProgram(program_);
  if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
  if (sampler_) glDeleteSamplers(1, &sampler_);
  if (passFbo_) glDeleteFramebuffers(1, &passFbo_);
  if (pluginFbo_) glDeleteFramebuffers(1, &pluginFbo_);
  if (inputTex_) glDeleteTextures(1, &inputTex_);
  program_ = vertexArray_ = sampler_ = passFbo_ = pluginFbo_ = inputTex_ = 0;
  width_ = height_ = inputWidth_ = inputHeight_ = 0;
}

bool GlBridge::resize(int width, int height, GLuint outputTexture) {
  // The pass framebuffer keeps its attachment, so it is attached again only when the input texture
  // is remade.
  if (!inputTex_ || inputWidth_ != width || inputHeight_ != height) {
    if (inputTex_) glDeleteTextures(1, &inputTex_);
    inputTex_ = makeTexture(width, height);
    inputWidth_ = width;
    inputHeight_ = height;
    glBindFramebuffer(GL_FRAMEBUFFER, passFbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, inputTex_, 0);
  }
  // Attached on every call because the caller makes a new output texture before each resize, so
  // its name can change even at the same size.
  glBindFramebuffer(GL_FRAMEBUFFER, pluginFbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture, 0);
  bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, passFbo_);
  complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // Zero sizes after a failure give toPlugin an empty viewport, so nothing is drawn.
  width_ = complete ? width : 0;
  height_ = complete ? height : 0;
  return complete;
}

void GlBridge::toPlugin(GLuint obsTexture) {
  host::handOverState(host::glewFuncs(), passFbo_, {0, 0, uint32_t(width_), uint32_t(height_)});
  glUseProgram(program_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, obsTexture);
  glBindSampler(0, sampler_);
  glBindVertexArray(vertexArray_);
  // Vertex IDs 0, 1 and 2 give positions (-1,-1), (3,-1) and (-1,3) with uv (0,1), (2,1) and
  // (0,-1). The bottom-left corner therefore reads OBS's top row, and the clipped triangle covers
  // the whole viewport.
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace obsffgl
