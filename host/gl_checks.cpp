/*
 * Inspects the GL state and objects a plugin leaves behind. glStateDifferences checks a short list
 * of bindings and switches against what the host expects (nothing bound, blending and scissor off,
 * GL default blend settings, a full colour mask, the host's framebuffer for drawing) and returns
 * one line per mismatch. captureGLState records a much longer list as name/text pairs, and
 * diffGLState compares a snapshot taken before a call with one taken after. nextGLNames marks
 * where the driver hands out names next, and countLiveGLObjects later counts live objects from
 * those marks, keeping its highest marks across calls.
 */
#include "host/gl_checks.h"

#include <algorithm>
#include <cstdio>

namespace fxcheck {

namespace {

// v starts at -1, so a query that writes nothing shows as -1; a mismatch prints in decimal and
// hex, e.g. 'program is 3 (0x3), expected 0 (0x0)'.
void expectInt(std::string& out, GLenum what, GLint want, const char* name) {
  GLint v = -1;
  glGetIntegerv(what, &v);
  if (v == want) return;
  char line[128];
  std::snprintf(line, sizeof line, "%s is %d (0x%x), expected %d (0x%x)\n", name, v, unsigned(v), want,
                unsigned(want));
  out += line;
}

}  // namespace

std::string glStateDifferences(GLuint hostFbo) {
  std::string out;
  // The host expects its defaults back: no program, vertex array or buffer bound.
  expectInt(out, GL_CURRENT_PROGRAM, 0, "program");
  expectInt(out, GL_VERTEX_ARRAY_BINDING, 0, "vertex array");
  expectInt(out, GL_ARRAY_BUFFER_BINDING, 0, "array buffer");
  expectInt(out, GL_PIXEL_PACK_BUFFER_BINDING, 0, "pixel pack buffer");
  expectInt(out, GL_PIXEL_UNPACK_BUFFER_BINDING, 0, "pixel unpack buffer");
  // Only units 0 to 7 and only their 2D bindings are checked; the active unit is saved first
  // because the loop switches units.
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  for (int unit = 0; unit < 8; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    GLint t = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &t);
    if (t != 0) out += "texture " + std::to_string(t) + " left on unit " + std::to_string(unit) + "\n";
  }
  // Restored before it is judged, so the check leaves the active unit as the plugin left it; the
  // saved value is what gets compared.
  glActiveTexture(GLenum(active));
  if (active != GL_TEXTURE0) out += "active texture unit " + std::to_string(active - GL_TEXTURE0) + "\n";
  if (glIsEnabled(GL_BLEND)) out += "blending on\n";
  if (glIsEnabled(GL_SCISSOR_TEST)) out += "scissor test on\n";
  expectInt(out, GL_BLEND_SRC_RGB, GL_ONE, "blend source rgb");
  expectInt(out, GL_BLEND_DST_RGB, GL_ZERO, "blend destination rgb");
  expectInt(out, GL_BLEND_SRC_ALPHA, GL_ONE, "blend source alpha");
  expectInt(out, GL_BLEND_DST_ALPHA, GL_ZERO, "blend destination alpha");
  expectInt(out, GL_BLEND_EQUATION_RGB, GL_FUNC_ADD, "blend equation rgb");
  expectInt(out, GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD, "blend equation alpha");
  GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  if (!(mask[0] && mask[1] && mask[2] && mask[3])) out += "colour write mask not full\n";
  expectInt(out, GL_DRAW_FRAMEBUFFER_BINDING, GLint(hostFbo), "draw framebuffer");
  // Reading the errors also clears them from the queue, so a later check starts empty.
  for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
    char line[48];
    std::snprintf(line, sizeof line, "GL error 0x%04x queued\n", e);
    out += line;
  }
  return out;
}

// Generates one name of each kind and deletes it at once; the names show where the driver would
// hand out the next ones.
GLNameMarks nextGLNames() {
  GLNameMarks m;
  glGenTextures(1, &m.texture);
  glGenFramebuffers(1, &m.framebuffer);
  glGenVertexArrays(1, &m.vertexArray);
  glGenBuffers(1, &m.buffer);
  // Programs and shaders share one name space in GL, so the program mark serves for shaders too.
  m.program = glCreateProgram();
  glDeleteTextures(1, &m.texture);
  glDeleteFramebuffers(1, &m.framebuffer);
  glDeleteVertexArrays(1, &m.vertexArray);
  glDeleteBuffers(1, &m.buffer);
  glDeleteProgram(m.program);
  return m;
}

GLObjectCounts countLiveGLObjects(const GLNameMarks& from) {
  // A fresh name is either past every name in use or the lowest free one
  // (drivers that reuse names), so each kind is searched past the highest
  // fresh name of that kind seen so far, with a margin for names handed out
  // since.
  static GLNameMarks highest;
  // Fresh names taken now raise the highest marks, which persist in the static across calls and
  // never fall.
  const GLNameMarks fresh = nextGLNames();
  highest.texture = std::max(highest.texture, fresh.texture);
  highest.framebuffer = std::max(highest.framebuffer, fresh.framebuffer);
  highest.vertexArray = std::max(highest.vertexArray, fresh.vertexArray);
  highest.buffer = std::max(highest.buffer, fresh.buffer);
  highest.program = std::max(highest.program, fresh.program);
  // Example: from.texture 10 with a highest texture mark of 40 probes names 10 to 295.
  constexpr GLuint kMargin = 256;
  GLObjectCounts c;
  // Name 0 is never an object, so each scan starts at 1 at least.
  for (GLuint n = std::max(from.texture, 1u); n < highest.texture + kMargin; ++n) c.textures += glIsTexture(n) ? 1 : 0;
  for (GLuint n = std::max(from.framebuffer, 1u); n < highest.framebuffer + kMargin; ++n)
    c.framebuffers += glIsFramebuffer(n) ? 1 : 0;
  for (GLuint n = std::max(from.vertexArray, 1u); n < highest.vertexArray + kMargin; ++n)
    c.vertexArrays += glIsVertexArray(n) ? 1 : 0;
  for (GLuint n = std::max(from.buffer, 1u); n < highest.buffer + kMargin; ++n) c.buffers += glIsBuffer(n) ? 1 : 0;
  // One scan over the shared program and shader names counts both kinds.
  for (GLuint n = std::max(from.program, 1u); n < highest.program + kMargin; ++n) {
    c.programs += glIsProgram(n) ? 1 : 0;
    c.shaders += glIsShader(n) ? 1 : 0;
  }
  return c;
}

namespace {

void addInts(GLStateSnapshot& s, const char* name, GLenum what, int n = 1) {
  // Room for up to four values; n says how many are printed, separated by spaces.
  GLint v[4] = {0, 0, 0, 0};
  glGetIntegerv(what, v);
  std::string text;
  char num[24];
  for (int i = 0; i < n; ++i) {
    // Builds text such as '0 0 1920 1080' for a four-value query.
    std::snprintf(num, sizeof num, "%s%d", i ? " " : "", v[i]);
    text.append(num);
  }
  s.values.emplace_back(name, text);
}

void addFloats(GLStateSnapshot& s, const char* name, GLenum what, int n) {
  GLfloat v[4] = {0, 0, 0, 0};
  glGetFloatv(what, v);
  std::string text;
  char num[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(num, sizeof num, "%s%g", i ? " " : "", double(v[i]));
    text.append(num);
  }
  s.values.emplace_back(name, text);
}

void addEnabled(GLStateSnapshot& s, const char* name, GLenum cap) {
  s.values.emplace_back(name, glIsEnabled(cap) ? "on" : "off");
}

void addMask(GLStateSnapshot& s, const char* name, GLenum what, int n) {
  GLboolean v[4] = {0, 0, 0, 0};
  glGetBooleanv(what, v);
  std::string text;
  // One digit per component, e.g. '1 1 1 0' for a colour mask with alpha writes off.
  for (int i = 0; i < n; ++i) text.append(i ? (v[i] ? " 1" : " 0") : (v[i] ? "1" : "0"));
  s.values.emplace_back(name, text);
}

}  // namespace

GLStateSnapshot captureGLState() {
  GLStateSnapshot s;
  // A capacity hint for the pairs; the list can grow past it when many texture units have
  // bindings.
  s.values.reserve(640);
  addInts(s, "draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING);
  addInts(s, "read framebuffer", GL_READ_FRAMEBUFFER_BINDING);
  addInts(s, "renderbuffer", GL_RENDERBUFFER_BINDING);
  addInts(s, "draw buffer", GL_DRAW_BUFFER0);
  addInts(s, "read buffer", GL_READ_BUFFER);
  addInts(s, "program", GL_CURRENT_PROGRAM);
  addInts(s, "program pipeline", GL_PROGRAM_PIPELINE_BINDING);
  addInts(s, "vertex array", GL_VERTEX_ARRAY_BINDING);
  addInts(s, "array buffer", GL_ARRAY_BUFFER_BINDING);
  addInts(s, "element array buffer", GL_ELEMENT_ARRAY_BUFFER_BINDING);
  addInts(s, "pixel pack buffer", GL_PIXEL_PACK_BUFFER_BINDING);
  addInts(s, "pixel unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING);
  addInts(s, "uniform buffer", GL_UNIFORM_BUFFER_BINDING);
  addInts(s, "copy read buffer", GL_COPY_READ_BUFFER_BINDING);
  addInts(s, "copy write buffer", GL_COPY_WRITE_BUFFER_BINDING);
  addInts(s, "texture buffer", GL_TEXTURE_BUFFER_BINDING);
  addInts(s, "transform feedback buffer", GL_TRANSFORM_FEEDBACK_BUFFER_BINDING);
  addInts(s, "transform feedback", GL_TRANSFORM_FEEDBACK_BINDING);
  // Recorded before the per-unit loop changes the active unit, which is restored afterwards.
  addInts(s, "active texture unit", GL_ACTIVE_TEXTURE);
  GLint active = GL_TEXTURE0, units = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  // Every combined texture image unit is scanned, not only the first eight that glStateDifferences
  // checks.
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
  struct Target {
    GLenum binding;
    const char* name;
  } const targets[] = {{GL_TEXTURE_BINDING_2D, "2D"},
                       {GL_TEXTURE_BINDING_RECTANGLE, "rectangle"},
                       {GL_TEXTURE_BINDING_CUBE_MAP, "cube map"},
                       {GL_TEXTURE_BINDING_3D, "3D"},
                       {GL_TEXTURE_BINDING_2D_ARRAY, "2D array"},
                       {GL_TEXTURE_BINDING_1D, "1D"},
                       {GL_TEXTURE_BINDING_BUFFER, "buffer"},
                       {GL_SAMPLER_BINDING, "sampler"}};
  for (int unit = 0; unit < units; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    for (const Target& t : targets) {
      GLint v = 0;
      glGetIntegerv(t.binding, &v);
      // Only bindings in use are listed; a difference still shows as a
      // value present on one side and absent on the other.
      if (v == 0) continue;
      // Keys such as 'unit 3 2D' are unique per unit and target, so diffGLState's first-match
      // lookup finds the right entry.
      char key[48], value[16];
      std::snprintf(key, sizeof key, "unit %d %s", unit, t.name);
      std::snprintf(value, sizeof value, "%d", v);
      s.values.emplace_back(key, value);
    }
  }
  // Restores the active unit so the capture itself leaves the active unit as it found it.
  glActiveTexture(GLenum(active));
  addInts(s, "viewport", GL_VIEWPORT, 4);
  addEnabled(s, "scissor test", GL_SCISSOR_TEST);
  addInts(s, "scissor box", GL_SCISSOR_BOX, 4);
  addEnabled(s, "blend", GL_BLEND);
  addInts(s, "blend source rgb", GL_BLEND_SRC_RGB);
  addInts(s, "blend destination rgb", GL_BLEND_DST_RGB);
  addInts(s, "blend source alpha", GL_BLEND_SRC_ALPHA);
  addInts(s, "blend destination alpha", GL_BLEND_DST_ALPHA);
  addInts(s, "blend equation rgb", GL_BLEND_EQUATION_RGB);
  addInts(s, "blend equation alpha", GL_BLEND_EQUATION_ALPHA);
  addFloats(s, "blend colour", GL_BLEND_COLOR, 4);
  addEnabled(s, "depth test", GL_DEPTH_TEST);
  addMask(s, "depth write mask", GL_DEPTH_WRITEMASK, 1);
  addInts(s, "depth function", GL_DEPTH_FUNC);
  addFloats(s, "depth range", GL_DEPTH_RANGE, 2);
  addEnabled(s, "depth clamp", GL_DEPTH_CLAMP);
  addEnabled(s, "stencil test", GL_STENCIL_TEST);
  addInts(s, "stencil function", GL_STENCIL_FUNC);
  addInts(s, "stencil reference", GL_STENCIL_REF);
  addInts(s, "stencil value mask", GL_STENCIL_VALUE_MASK);
  addInts(s, "stencil write mask", GL_STENCIL_WRITEMASK);
  addInts(s, "stencil fail", GL_STENCIL_FAIL);
  addInts(s, "stencil depth fail", GL_STENCIL_PASS_DEPTH_FAIL);
  addInts(s, "stencil depth pass", GL_STENCIL_PASS_DEPTH_PASS);
  addInts(s, "stencil back function", GL_STENCIL_BACK_FUNC);
  addInts(s, "stencil back write mask", GL_STENCIL_BACK_WRITEMASK);
  addEnabled(s, "cull face", GL_CULL_FACE);
  addInts(s, "cull face mode", GL_CULL_FACE_MODE);
  addInts(s, "front face", GL_FRONT_FACE);
  addInts(s, "polygon mode", GL_POLYGON_MODE, 2);
  addEnabled(s, "polygon offset fill", GL_POLYGON_OFFSET_FILL);
  addMask(s, "colour write mask", GL_COLOR_WRITEMASK, 4);
  addFloats(s, "clear colour", GL_COLOR_CLEAR_VALUE, 4);
  addFloats(s, "clear depth", GL_DEPTH_CLEAR_VALUE, 1);
  addInts(s, "clear stencil", GL_STENCIL_CLEAR_VALUE);
  addEnabled(s, "multisample", GL_MULTISAMPLE);
  addEnabled(s, "sample alpha to coverage", GL_SAMPLE_ALPHA_TO_COVERAGE);
  addEnabled(s, "dither", GL_DITHER);
  addEnabled(s, "framebuffer sRGB", GL_FRAMEBUFFER_SRGB);
  addEnabled(s, "primitive restart", GL_PRIMITIVE_RESTART);
  addEnabled(s, "rasterizer discard", GL_RASTERIZER_DISCARD);
  addEnabled(s, "program point size", GL_PROGRAM_POINT_SIZE);
  addEnabled(s, "colour logic op", GL_COLOR_LOGIC_OP);
  addFloats(s, "line width", GL_LINE_WIDTH, 1);
  // Pixel store settings change how later uploads and reads lay out rows, so a plugin that alters
  // them shows here.
  addInts(s, "unpack alignment", GL_UNPACK_ALIGNMENT);
  addInts(s, "unpack row length", GL_UNPACK_ROW_LENGTH);
  addInts(s, "unpack skip rows", GL_UNPACK_SKIP_ROWS);
  addInts(s, "unpack skip pixels", GL_UNPACK_SKIP_PIXELS);
  addInts(s, "unpack image height", GL_UNPACK_IMAGE_HEIGHT);
  addInts(s, "pack alignment", GL_PACK_ALIGNMENT);
  addInts(s, "pack row length", GL_PACK_ROW_LENGTH);
  addInts(s, "pack skip rows", GL_PACK_SKIP_ROWS);
  addInts(s, "pack skip pixels", GL_PACK_SKIP_PIXELS);
  return s;
}

std::string diffGLState(const GLStateSnapshot& before, const GLStateSnapshot& after) {
  std::string out;
  // A linear lookup by name; each snapshot is scanned once per entry of the other, so cost grows
  // with the square of their size.
  auto find = [](const GLStateSnapshot& s, const std::string& name) -> const std::string* {
    for (const auto& v : s.values)
      if (v.first == name) return &v.second;
    return nullptr;
  };
  for (const auto& b : before.values) {
    const std::string* a = find(after, b.first);
    // A value missing on one side prints as 0, e.g. 'unit 3 2D: 7 -> 0' when a texture bound
    // before is unbound after.
    if (!a || *a != b.second) out.append(b.first).append(": ").append(b.second).append(" -> ").append(a ? *a : "0").append("\n");
  }
  // Entries present only after, such as a texture left bound, print as 'name: 0 -> value'.
  for (const auto& a : after.values)
    if (!find(before, a.first)) out.append(a.first).append(": 0 -> ").append(a.second).append("\n");
  return out;
}

std::string takeGLErrors() {
  std::string out;
  // A lost context can answer errors for ever; a bounded drain.
  for (int i = 0; i < 64; ++i) {
    const GLenum e = glGetError();
    // Stops at the first GL_NO_ERROR, so at most 64 lines come back.
    if (e == GL_NO_ERROR) break;
    char line[48];
    std::snprintf(line, sizeof line, "GL error 0x%04x queued\n", e);
    out += line;
  }
  return out;
}

// One line with all six counts, formatted into a 160-byte buffer.
std::string describe(const GLObjectCounts& c) {
  char line[160];
  std::snprintf(line, sizeof line, "textures %d framebuffers %d vertex arrays %d buffers %d programs %d shaders %d",
                c.textures, c.framebuffers, c.vertexArrays, c.buffers, c.programs, c.shaders);
  return line;
}

}  // namespace fxcheck
