/*
 * Counts calls to six GLEW entry points while a GLCounters is alive. The constructor zeroes the
 * shared static counts, saves each of GLEW's current function pointers and puts a wrapper in its
 * place. Each wrapper bumps its count, then calls the saved pointer, so the driver still does the
 * work. The destructor writes the saved pointers back. The saved pointers are one set of
 * file-scope variables, shared by every instance.
 */
#include "tests/fx/gl_counters.h"

namespace fxtest {

namespace {

// These hold the driver's entry points that the wrappers forward to. Only the constructor fills
// them, and that happens before any wrapper is installed.
PFNGLGETUNIFORMLOCATIONPROC realGetUniformLocation = nullptr;
PFNGLDELETEPROGRAMPROC realDeleteProgram = nullptr;
PFNGLDELETEFRAMEBUFFERSPROC realDeleteFramebuffers = nullptr;
PFNGLGENFRAMEBUFFERSPROC realGenFramebuffers = nullptr;
PFNGLDELETEVERTEXARRAYSPROC realDeleteVertexArrays = nullptr;
PFNGLFENCESYNCPROC realFenceSync = nullptr;

GLint GLAPIENTRY countGetUniformLocation(GLuint program, const GLchar* name) {
  ++GLCounters::getUniformLocation;
  return realGetUniformLocation(program, name);
}
void GLAPIENTRY countDeleteProgram(GLuint program) {
  ++GLCounters::deleteProgram;
  realDeleteProgram(program);
}
void GLAPIENTRY countDeleteFramebuffers(GLsizei n, const GLuint* names) {
  ++GLCounters::deleteFramebuffers;
  realDeleteFramebuffers(n, names);
}
void GLAPIENTRY countGenFramebuffers(GLsizei n, GLuint* names) {
  ++GLCounters::genFramebuffers;
  realGenFramebuffers(n, names);
}
void GLAPIENTRY countDeleteVertexArrays(GLsizei n, const GLuint* names) {
  ++GLCounters::deleteVertexArrays;
  realDeleteVertexArrays(n, names);
}
GLsync GLAPIENTRY countFenceSync(GLenum condition, GLbitfield flags) {
  ++GLCounters::fenceSync;
  return realFenceSync(condition, flags);
}

}  // namespace

GLCounters::GLCounters() {
  getUniformLocation = deleteProgram = deleteFramebuffers = genFramebuffers = deleteVertexArrays = fenceSync = 0;
  realGetUniformLocation = __glewGetUniformLocation;
  realDeleteProgram = __glewDeleteProgram;
  realDeleteFramebuffers = __glewDeleteFramebuffers;
  realGenFramebuffers = __glewGenFramebuffers;
  realDeleteVertexArrays = __glewDeleteVertexArrays;
  realFenceSync = __glewFenceSync;
  // The swap comes after every pointer has been saved. Otherwise a saved pointer would be the
  // wrapper itself, and the wrapper would call itself forever.
  __glewGetUniformLocation = countGetUniformLocation;
  __glewDeleteProgram = countDeleteProgram;
  __glewDeleteFramebuffers = countDeleteFramebuffers;
  __glewGenFramebuffers = countGenFramebuffers;
  __glewDeleteVertexArrays = countDeleteVertexArrays;
  __glewFenceSync = countFenceSync;
}

// The counts are static and are not touched here, so a test can still read them after this object
// is gone.
GLCounters::~GLCounters() {
  __glewGetUniformLocation = realGetUniformLocation;
  __glewDeleteProgram = realDeleteProgram;
  __glewDeleteFramebuffers = realDeleteFramebuffers;
  __glewGenFramebuffers = realGenFramebuffers;
  __glewDeleteVertexArrays = realDeleteVertexArrays;
  __glewFenceSync = realFenceSync;
}

}  // namespace fxtest
