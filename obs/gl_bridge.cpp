#include "obs/gl_bridge.h"

#include <algorithm>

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

void enableIf(GLenum cap, GLboolean on) {
  if (on) glEnable(cap);
  else glDisable(cap);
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

const GLenum kTextureTargets[SavedGLState::kTargets] = {GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE, GL_TEXTURE_CUBE_MAP,
                                                         GL_TEXTURE_2D_ARRAY};
const GLenum kTextureBindings[SavedGLState::kTargets] = {GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_RECTANGLE,
                                                          GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_BINDING_2D_ARRAY};

void SavedGLState::save() {
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pixelPack);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &pixelUnpack);
  glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &uniformBuffer);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
  GLint maxUnits = 0;
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &maxUnits);
  units = std::min(int(maxUnits), kUnits);
  for (int u = 0; u < units; ++u) {
    glActiveTexture(GLenum(GL_TEXTURE0 + u));
    for (int t = 0; t < kTargets; ++t) glGetIntegerv(kTextureBindings[t], &textures[u][t]);
    glGetIntegerv(GL_SAMPLER_BINDING, &samplers[u]);
  }
  glActiveTexture(GLenum(activeTexture));
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_SCISSOR_BOX, scissorBox);
  blend = glIsEnabled(GL_BLEND);
  scissor = glIsEnabled(GL_SCISSOR_TEST);
  depth = glIsEnabled(GL_DEPTH_TEST);
  stencil = glIsEnabled(GL_STENCIL_TEST);
  cull = glIsEnabled(GL_CULL_FACE);
  framebufferSrgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
  glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb);
  glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &blendEqRgb);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blendEqAlpha);
  glGetFloatv(GL_BLEND_COLOR, blendColor);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength);
}

void SavedGLState::restore() const {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFbo));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFbo));
  glUseProgram(GLuint(program));
  glBindVertexArray(GLuint(vertexArray));
  glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
  glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer));
  glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pixelPack));
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(pixelUnpack));
  glBindBuffer(GL_UNIFORM_BUFFER, GLuint(uniformBuffer));
  for (int u = 0; u < units; ++u) {
    glActiveTexture(GLenum(GL_TEXTURE0 + u));
    for (int t = 0; t < kTargets; ++t) glBindTexture(kTextureTargets[t], GLuint(textures[u][t]));
    glBindSampler(GLuint(u), GLuint(samplers[u]));
  }
  glActiveTexture(GLenum(activeTexture));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
  enableIf(GL_BLEND, blend);
  enableIf(GL_SCISSOR_TEST, scissor);
  enableIf(GL_DEPTH_TEST, depth);
  enableIf(GL_STENCIL_TEST, stencil);
  enableIf(GL_CULL_FACE, cull);
  enableIf(GL_FRAMEBUFFER_SRGB, framebufferSrgb);
  glDepthMask(depthMask);
  glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
  glBlendFuncSeparate(GLenum(blendSrcRgb), GLenum(blendDstRgb), GLenum(blendSrcAlpha), GLenum(blendDstAlpha));
  glBlendEquationSeparate(GLenum(blendEqRgb), GLenum(blendEqAlpha));
  glBlendColor(blendColor[0], blendColor[1], blendColor[2], blendColor[3]);
  glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength);
}

void handOverState(GLuint framebuffer, int width, int height) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, width, height);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (int u = 7; u >= 0; --u) {
    glActiveTexture(GLenum(GL_TEXTURE0 + u));
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(GLuint(u), 0);
  }
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glBlendEquation(GL_FUNC_ADD);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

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
  handOverState(passFbo_, width_, height_);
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

GLuint GlBridge::prepareOutput() {
  handOverState(pluginFbo_, width_, height_);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  return pluginFbo_;
}

void GlBridge::fromPlugin(GLuint obsTarget) { drawPass(obsTarget, outputTex_, 1); }

}  // namespace obsffgl
