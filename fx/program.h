// One GL program built from a vertex and a fragment text, with a small
// uniform-location cache: only the first lookup of a name per build reaches
// the driver (passes resolve their uniforms through it when they are built).
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fx {

// Compiles one stage; logs "shader '<label>' (vs|fs) failed: <log>" and
// returns 0 when the driver rejects it.
GLuint compileShader(GLenum stage, const char* text, const char* label);

class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;             // owns a GL name
  Program& operator=(const Program&) = delete;

  // Replaces any current program. On failure the wrapper holds no program,
  // every failing stage has been logged, and false is returned.
  bool build(const char* vertexText, const char* fragmentText, const char* label);

  // Location of an active uniform, -1 when there is none (or no program).
  // Misses are cached too, so a dropped uniform costs one driver call per build.
  GLint uniform(const char* name);

  // Deletes the GL program (if any) and forgets every cached location.
  void release();

  GLuint id() const { return program_; }

 private:
  struct Entry {
    std::string name;
    GLint location;
  };
  GLuint program_ = 0;
  std::vector<Entry> cache_;  // insertion order; searched linearly
};

}  // namespace fx
