// Counts calls to a few GL entry points by wrapping GLEW's function
// pointers: the real driver still does the work, the test sees how often
// the code under test reached it.
#pragma once
#include <GL/glew.h>

namespace fxtest {

struct GLCounters {
  static inline int getUniformLocation = 0;
  static inline int deleteProgram = 0;
  static inline int deleteFramebuffers = 0;
  static inline int genFramebuffers = 0;
  static inline int deleteVertexArrays = 0;
  static inline int fenceSync = 0;

  GLCounters();   // installs the wrappers and zeroes the counts
  ~GLCounters();  // puts the driver's entry points back
  GLCounters(const GLCounters&) = delete;
  GLCounters& operator=(const GLCounters&) = delete;
};

}  // namespace fxtest
