// The GL state our hosts save around a plugin call in someone else's context
// (GStreamer's, OBS's): whatever that context had bound or enabled, and
// whatever a careless plugin changes, is back exactly after the call; and the
// state handed to the plugin is the same whatever the context had.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/core/plugin_call.h"
#include "host/gl_checks.h"
#include "host/gl_funcs.h"
#include "host/headless_gl.h"

namespace {

// Taken from SavedGlState itself, so the snapshot and the binding loops cover exactly the texture
// units the saved state covers; a unit past that count is neither bound nor compared.
constexpr int kUnits = host::SavedGlState::kUnits;
// kTargets and kBindings are parallel: entry t of kBindings queries what was bound to entry t of
// kTargets. Objects::bind binds textures[..][t] to kTargets[t], so the two orders must stay
// matched.
const GLenum kTargets[] = {GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D_ARRAY};
const GLenum kBindings[] = {GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_RECTANGLE, GL_TEXTURE_BINDING_CUBE_MAP,
                            GL_TEXTURE_BINDING_2D_ARRAY};

// Everything readable that a host hands over or a plugin may change, as text
// lines: two snapshots compare line by line.
std::vector<std::string> snapshot() {
  std::vector<std::string> out;
  // Reads up to four integers into a zeroed array and prints the first n, so n may not exceed 4.
  // For example, after bind(0) the viewport line reads "viewport 3 5 17 19".
  auto ints = [&](const char* name, GLenum what, int n) {
    GLint v[4] = {};
    glGetIntegerv(what, v);
    std::string line = name;
    for (int i = 0; i < n; ++i) line += " " + std::to_string(v[i]);
    out.push_back(line);
  };
  // Always prints four components, which is what both colour queries return.
  auto floats = [&](const char* name, GLenum what) {
    GLfloat v[4] = {};
    glGetFloatv(what, v);
    out.push_back(std::string(name) + " " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " +
                  std::to_string(v[2]) + " " + std::to_string(v[3]));
  };
  // Prints "on" or "off" after the name, e.g. "depth off"; the hand-over test searches for exactly
  // these words.
  auto on = [&](const char* name, GLenum cap) { out.push_back(std::string(name) + (glIsEnabled(cap) ? " on" : " off")); };
  ints("draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING, 1);
  ints("read framebuffer", GL_READ_FRAMEBUFFER_BINDING, 1);
  ints("renderbuffer", GL_RENDERBUFFER_BINDING, 1);
  ints("viewport", GL_VIEWPORT, 4);
  ints("scissor box", GL_SCISSOR_BOX, 4);
  floats("clear colour", GL_COLOR_CLEAR_VALUE);
  floats("blend colour", GL_BLEND_COLOR);
  ints("program", GL_CURRENT_PROGRAM, 1);
  ints("vertex array", GL_VERTEX_ARRAY_BINDING, 1);
  ints("array buffer", GL_ARRAY_BUFFER_BINDING, 1);
  ints("element buffer", GL_ELEMENT_ARRAY_BUFFER_BINDING, 1);
  ints("pack buffer", GL_PIXEL_PACK_BUFFER_BINDING, 1);
  ints("unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING, 1);
  ints("uniform buffer", GL_UNIFORM_BUFFER_BINDING, 1);
  ints("active texture", GL_ACTIVE_TEXTURE, 1);
  // The active unit is read before the loop switches units and is put back after it, so taking a
  // snapshot leaves the active-texture state it records unchanged.
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  // Gives one line per unit: the four target bindings in kBindings order, then the sampler.
  for (int unit = 0; unit < kUnits; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    std::string line = "unit " + std::to_string(unit);
    for (GLenum b : kBindings) {
      GLint t = 0;
      glGetIntegerv(b, &t);
      line += " " + std::to_string(t);
    }
    GLint s = 0;
    glGetIntegerv(GL_SAMPLER_BINDING, &s);
    out.push_back(line + " sampler " + std::to_string(s));
  }
  glActiveTexture(GLenum(active));
  on("blend", GL_BLEND);
  on("scissor", GL_SCISSOR_TEST);
  on("depth", GL_DEPTH_TEST);
  on("stencil", GL_STENCIL_TEST);
  on("cull", GL_CULL_FACE);
  on("sRGB", GL_FRAMEBUFFER_SRGB);
  GLboolean depthMask = GL_FALSE, colorMask[4] = {};
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
  // The colour mask is printed as four digits with no spaces. bind(0) sets true, false, false,
  // true, which gives "colour mask 1001"; bind(1) gives "1101".
  out.push_back("depth mask " + std::to_string(int(depthMask)));
  out.push_back("colour mask " + std::to_string(colorMask[0]) + std::to_string(colorMask[1]) +
                std::to_string(colorMask[2]) + std::to_string(colorMask[3]));
  ints("blend source rgb", GL_BLEND_SRC_RGB, 1);
  ints("blend destination rgb", GL_BLEND_DST_RGB, 1);
  ints("blend source alpha", GL_BLEND_SRC_ALPHA, 1);
  ints("blend destination alpha", GL_BLEND_DST_ALPHA, 1);
  ints("blend equation rgb", GL_BLEND_EQUATION_RGB, 1);
  ints("blend equation alpha", GL_BLEND_EQUATION_ALPHA, 1);
  ints("pack alignment", GL_PACK_ALIGNMENT, 1);
  ints("unpack alignment", GL_UNPACK_ALIGNMENT, 1);
  ints("unpack row length", GL_UNPACK_ROW_LENGTH, 1);
  return out;
}

// Compares by index and only up to the shorter vector, so it relies on both snapshots listing
// their lines in the same order. An empty result means every line matched.
std::string differences(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  std::string out;
  for (size_t i = 0; i < want.size() && i < got.size(); ++i)
    if (want[i] != got[i]) out += "was \"" + want[i] + "\", now \"" + got[i] + "\"\n";
  return out;
}

// Links a minimal program so that GL_CURRENT_PROGRAM can hold a nonzero name. Neither the compile
// status nor the link status is read.
GLuint linkedProgram() {
  const char* vs = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  const char* fs = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
  GLuint p = glCreateProgram();
  for (auto [kind, src] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    glAttachShader(p, s);
    // Deleting an attached shader only flags it; GL frees it once it is detached or the program is
    // deleted, so the link below still sees both.
    glDeleteShader(s);
  }
  glLinkProgram(p);
  return p;
}

// GL objects of every kind the state can name, bound in `bind` with values
// no host hands over.
struct Objects {
  // Five buffers are enough because each binding takes an index that moves by one with shift. The
  // element buffer is always 0, the array buffer is 1 or 2, the pack buffer 2 or 3, the unpack
  // buffer 3 or 4, and the uniform buffer 4 or 3.
  GLuint program = 0, vertexArray = 0, buffers[5] = {}, framebuffers[2] = {}, renderbuffer = 0;
  // Holds one texture per unit and target and one sampler per unit; bind rotates them among the
  // units by shift.
  GLuint textures[kUnits][4] = {}, samplers[kUnits] = {};

  Objects() {
    program = linkedProgram();
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(5, buffers);
    glGenFramebuffers(2, framebuffers);
    glGenRenderbuffers(1, &renderbuffer);
    // Treats the 2-D array as kUnits*4 contiguous names, so one call fills every row.
    glGenTextures(kUnits * 4, &textures[0][0]);
    glGenSamplers(kUnits, samplers);
  }
  ~Objects() {
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteBuffers(5, buffers);
    glDeleteFramebuffers(2, framebuffers);
    glDeleteRenderbuffers(1, &renderbuffer);
    glDeleteTextures(kUnits * 4, &textures[0][0]);
    glDeleteSamplers(kUnits, samplers);
  }

  // `shift` picks which objects go where, so that two calls bind different
  // ones: the state of the context's owner (0) or of a plugin (1).
  void bind(int shift) {
    // The draw and read framebuffers swap between the two states: shift 0 draws to framebuffers[0]
    // and reads from [1], while shift 1 does the reverse.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[shift]);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1 - shift]);
    glBindRenderbuffer(GL_RENDERBUFFER, shift ? 0 : renderbuffer);
    // Each value differs by one between the shifts in a single component, e.g. the viewport is 3 5
    // 17 19 against 4 5 17 19. That difference is enough to change the snapshot line.
    glViewport(3 + shift, 5, 17, 19);
    glScissor(1, 2 + shift, 30, 40);
    glClearColor(0.25f, 0.5f, 0.75f * float(shift), 1.0f);
    glBlendColor(0.125f * float(shift), 0.5f, 0.25f, 0.75f);
    glUseProgram(shift ? 0 : program);
    glBindVertexArray(shift ? 0 : vertexArray);
    // The same buffer is bound under both shifts. The element binding belongs to whichever vertex
    // array is bound at this point, so what the snapshot shows for it follows the vertex array
    // binding.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[0]);  // the vertex array's own
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1 + shift]);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[2 + shift]);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[3 + shift]);
    glBindBuffer(GL_UNIFORM_BUFFER, buffers[4 - shift]);
    for (int unit = 0; unit < kUnits; ++unit) {
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      // (unit + shift) % kUnits rotates the objects: under shift 1, unit 0 gets unit 1's textures
      // and the last unit gets unit 0's. Every unit's bindings therefore differ between the two
      // states while every name stays in use.
      for (int t = 0; t < 4; ++t) glBindTexture(kTargets[t], textures[(unit + shift) % kUnits][t]);
      // glBindSampler takes the unit number directly and does not depend on the active unit.
      glBindSampler(GLuint(unit), samplers[(unit + shift) % kUnits]);
    }
    // Leaves GL_TEXTURE5 active for the owner and GL_TEXTURE6 for the plugin, so the
    // active-texture line differs between the two states as well.
    glActiveTexture(GLenum(GL_TEXTURE0 + 5 + shift));
    // Shift 0 enables all six capabilities and shift 1 disables them all.
    for (GLenum cap : {GL_BLEND, GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_FRAMEBUFFER_SRGB})
      shift ? glDisable(cap) : glEnable(cap);
    // Turns the depth test back on for the plugin state, so the hand-over has to switch it off
    // again, not merely leave it as it was.
    if (shift) glEnable(GL_DEPTH_TEST);
    // The depth mask equals shift: off for the owner and on for the plugin.
    glDepthMask(GLboolean(shift));
    glColorMask(GL_TRUE, GLboolean(shift), GL_FALSE, GL_TRUE);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, shift ? GL_ONE : GL_ZERO, GL_DST_ALPHA);
    glBlendEquationSeparate(shift ? GL_MAX : GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1 + shift);
    // Gives an unpack alignment of 8 for the owner and 4 for the plugin; the pack alignment is 1
    // or 2 and the row length is 33 or 34.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8 >> shift);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 33 + shift);
  }
};

class SavedGlStateTest : public ::testing::Test {
 protected:
  // A fresh headless context for each test. If creation fails, the ASSERT ends the test before its
  // body runs and shows the error text.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(gl_.create(error)) << error;
  }
  host::HeadlessGL gl_;
};

TEST_F(SavedGlStateTest, PutsBackEverythingAPluginChanges) {
  Objects objects;
  objects.bind(0);
  // The owner's state must be set up without a GL error, so any error found later comes from save,
  // hand-over or restore.
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  const std::vector<std::string> owner = snapshot();
  host::SavedGlState saved;
  // Saves before handOverState, so what is saved is the owner's state and not the hand-over.
  saved.save(host::glewFuncs());
  host::handOverState(host::glewFuncs(), objects.framebuffers[1], {0, 0, 64, 32});
  objects.bind(1);  // what a plugin might leave behind
  // Guards against a trivial pass: the plugin's state has to differ from the owner's, or the check
  // after restore would prove nothing.
  ASSERT_NE(differences(owner, snapshot()), "");
  saved.restore(host::glewFuncs());
  EXPECT_EQ(differences(owner, snapshot()), "");
  // The restore itself must raise no GL error.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(SavedGlStateTest, HandsOverOneStateWhateverTheContextHad) {
  Objects objects;
  // The two starting states differ in every snapshot line, yet both must lead to the same
  // handed-over state.
  for (int shift : {0, 1}) {
    objects.bind(shift);
    host::handOverState(host::glewFuncs(), objects.framebuffers[0], {0, 0, 64, 32});
    // The basic hand-over is checked against the framebuffer passed in; the message names the
    // starting state that failed.
    EXPECT_EQ(fxcheck::glStateDifferences(objects.framebuffers[0]), "") << "from state " << shift;
    const std::vector<std::string> handed = snapshot();
    // What the plugin is handed beyond the basic hand-over: nothing that
    // tests or masks depth, stencil or faces, no sRGB writes, no samplers on
    // the units it may use, the pixel store at GL's defaults.
    for (const char* line : {"depth off", "stencil off", "cull off", "sRGB off", "pack alignment 4",
                             "unpack alignment 4", "unpack row length 0"})
      EXPECT_NE(std::find(handed.begin(), handed.end(), line), handed.end())
          << line << ", from state " << shift;
    // Checks units 0 to 7 directly, because the snapshot lines hold the sampler numbers only as
    // part of longer text.
    for (int unit = 0; unit < 8; ++unit) {
      GLint sampler = -1;
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
      EXPECT_EQ(sampler, 0) << "unit " << unit << ", from state " << shift;
    }
    // Puts unit 0 back as the active unit; the next pass's bind sets every unit again in any case.
    glActiveTexture(GL_TEXTURE0);
  }
}

}  // namespace
