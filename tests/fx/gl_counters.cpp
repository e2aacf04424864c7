#include "tests/fx/gl_counters.h"

namespace fxtest {

namespace {

PFNGLGETUNIFORMLOCATIONPROC realGetUniformLocation = nullptr;
PFNGLDELETEPROGRAMPROC realDeleteProgram = nullptr;
PFNGLDELETEFRAMEBUFFERSPROC realDeleteFramebuffers = nullptr;
PFNGLGENFRAMEBUFFERSPROC realGenFramebuffers = nullptr;
PFNGLDELETEVERTEXARRAYSPROC realDeleteVertexArrays = nullptr;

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

}  // namespace

GLCounters::GLCounters() {
  getUniformLocation = deleteProgram = deleteFramebuffers = genFramebuffers = deleteVertexArrays = 0;
  realGetUniformLocation = __glewGetUniformLocation;
  realDeleteProgram = __glewDeleteProgram;
  realDeleteFramebuffers = __glewDeleteFramebuffers;
  realGenFramebuffers = __glewGenFramebuffers;
  realDeleteVertexArrays = __glewDeleteVertexArrays;
  __glewGetUniformLocation = countGetUniformLocation;
  __glewDeleteProgram = countDeleteProgram;
  __glewDeleteFramebuffers = countDeleteFramebuffers;
  __glewGenFramebuffers = countGenFramebuffers;
  __glewDeleteVertexArrays = countDeleteVertexArrays;
}

GLCounters::~GLCounters() {
  __glewGetUniformLocation = realGetUniformLocation;
  __glewDeleteProgram = realDeleteProgram;
  __glewDeleteFramebuffers = realDeleteFramebuffers;
  __glewGenFramebuffers = realGenFramebuffers;
  __glewDeleteVertexArrays = realDeleteVertexArrays;
}

}  // namespace fxtest
