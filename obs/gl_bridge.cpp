#include "obs/gl_bridge.h"

#include "host/gl_funcs.h"

namespace obsffgl {

namespace {

const char* const kVertexShader =
    "#version 330 core\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

// Mode 0: rows turned over, alpha premultiplied (OBS to the plugin).
// Mode 1: alpha divided out, nothing where it is about zero (plugin to OBS).
// Texel centres with a nearest sampler: each output pixel is one input texel.
const char* const kFragmentShader =
    "#version 330 core\n"
    "uniform sampler2D tex;\n"
    "uniform int mode;\n"
    "uniform vec2 size;\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "  vec2 at = gl_FragCoord.xy;\n"
    "  if (mode == 0) at.y = size.y - at.y;\n"
    "  vec4 c = texture(tex, at / size);\n"
    "  if (mode == 0) colour = vec4(c.rgb * c.a, c.a);\n"
    "  else colour = c.a > 0.0001 ? vec4(min(c.rgb / c.a, vec3(1.0)), c.a) : vec4(0.0);\n"
    "}\n";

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
  release();
  GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
  GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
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
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = GL_FALSE;
  glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (!linked) {
    glDeleteProgram(program_);
    program_ = 0;
    *error = "the conversion shaders do not link in this context";
    return false;
  }
  modeLocation_ = glGetUniformLocation(program_, "mode");
  sizeLocation_ = glGetUniformLocation(program_, "size");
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
  if (outputTex_) glDeleteTextures(1, &outputTex_);
  program_ = vertexArray_ = sampler_ = passFbo_ = pluginFbo_ = inputTex_ = outputTex_ = 0;
  width_ = height_ = 0;
}

bool GlBridge::resize(int width, int height) {
  if (inputTex_) glDeleteTextures(1, &inputTex_);
  if (outputTex_) glDeleteTextures(1, &outputTex_);
  inputTex_ = makeTexture(width, height);
  outputTex_ = makeTexture(width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, pluginFbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTex_, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  width_ = complete ? width : 0;
  height_ = complete ? height : 0;
  return complete;
}

void GlBridge::drawPass(GLuint target, GLuint source, int mode) {
  glBindFramebuffer(GL_FRAMEBUFFER, passFbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  host::handOverState(host::glewFuncs(), passFbo_, {0, 0, uint32_t(width_), uint32_t(height_)});
  glUseProgram(program_);
  glUniform1i(modeLocation_, mode);
  glUniform2f(sizeLocation_, float(width_), float(height_));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source);
  glBindSampler(0, sampler_);
  glBindVertexArray(vertexArray_);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
}

void GlBridge::toPlugin(GLuint obsTexture) { drawPass(inputTex_, obsTexture, 0); }

void GlBridge::fromPlugin(GLuint obsTarget) { drawPass(obsTarget, outputTex_, 1); }

}  // namespace obsffgl
