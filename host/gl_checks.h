// What a host checks after handing its GL context to a plugin: that the
// state it relies on is as it was, and how many GL objects are alive. Used by
// the tests, the fuzz targets and the soak run, so no test framework here.
#pragma once
#include <GL/glew.h>

#include <string>
#include <vector>

namespace fxcheck {

// The state a host expects between plugin calls (see fx::resetGLState) with
// `hostFbo` bound for drawing and no GL error queued. Empty when all is as
// expected, otherwise one line per difference.
std::string glStateDifferences(GLuint hostFbo);

// Live GL objects of each kind among every name handed out so far, or only
// among the names at or above `from`.
struct GLObjectCounts {
  int textures = 0, framebuffers = 0, vertexArrays = 0, buffers = 0, programs = 0, shaders = 0;
  int total() const { return textures + framebuffers + vertexArrays + buffers + programs + shaders; }
  bool operator==(const GLObjectCounts&) const = default;
};
// The names the driver would hand out next, per kind (programs and shaders
// share theirs). A driver hands out either the name past every name in use
// or the lowest free one, so every object made after this call has a name at
// or above its mark: counting from the marks sees all of them while reading
// only the names handed out since, however many came before (a long fuzz run
// makes hundreds of thousands).
struct GLNameMarks {
  GLuint texture = 1, framebuffer = 1, vertexArray = 1, buffer = 1, program = 1;
};
GLNameMarks nextGLNames();
GLObjectCounts countLiveGLObjects(const GLNameMarks& from = {});
std::string describe(const GLObjectCounts& c);

// Everything of the context's state a host may rely on between plugin calls,
// as named values: framebuffer, program, vertex array and buffer bindings,
// textures and samplers on every unit, the active unit, viewport, scissor,
// blend, depth, stencil, culling, masks, pixel store, clear values and more.
// Reading it leaves the state as it was and queues no GL error.
struct GLStateSnapshot {
  std::vector<std::pair<std::string, std::string>> values;
};
GLStateSnapshot captureGLState();
// One line per value that differs: "viewport: 0 0 64 36 -> 0 0 8 8".
std::string diffGLState(const GLStateSnapshot& before, const GLStateSnapshot& after);
// Empties the GL error queue; one line per error found.
std::string takeGLErrors();

}  // namespace fxcheck
