/*
 * Wraps one linked GL program. build compiles both stages, links them and keeps the name only on
 * success. uniform answers location lookups from a list that build and release empty, so a cached
 * location never outlives the program it came from.
 */
#include "fx/program.h"

#include <cstring>
#include <stdexcept>

#include "fx/log.h"

namespace fx {

namespace {
constexpr int kInfoLogSize = 4096;
}

GLuint compileShader(GLenum stage, const char* text, const char* label) {
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  char info[kInfoLogSize] = {};
  // The length passed is one byte less than the zeroed buffer, so a truncated log still ends in a
  // terminator.
  glGetShaderInfoLog(shader, kInfoLogSize - 1, nullptr, info);
  log("shader '%s' (%s) failed: %s", label, stage == GL_VERTEX_SHADER ? "vs" : "fs", info);
  glDeleteShader(shader);
  return 0;
}

bool Program::build(const char* vertexText, const char* fragmentText, const char* label) {
  release();
  // Both stages are compiled even when the first fails, so one broken build
  // reports every failing stage at once.
  GLuint vs = compileShader(GL_VERTEX_SHADER, vertexText, label);
  GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentText, label);
  if (vs == 0 || fs == 0) {
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    return false;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Flagged for deletion now; the driver frees them with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == GL_TRUE) {
    program_ = program;
    cache_.clear();
    return true;
  }
  char info[kInfoLogSize] = {};
  glGetProgramInfoLog(program, kInfoLogSize - 1, nullptr, info);
  log("program '%s' link failed: %s", label, info);
  glDeleteProgram(program);
  program_ = 0;
  return false;
}

GLint Program::uniform(const char* name) {
  if (name == nullptr) throw std::logic_error("fx::Program::uniform: null name");
  const size_t length = std::strlen(name);
  for (const Entry& e : cache_) {
    // Length is compared first, so the byte compare never reads past either name.
    if (e.name.size() == length && std::memcmp(e.name.data(), name, length) == 0) return e.location;
  }
  // Without a program the answer is -1, and it is cached like a driver miss until the next build
  // or release clears the list.
  GLint location = program_ != 0 ? glGetUniformLocation(program_, name) : -1;
  cache_.push_back(Entry{std::string(name, length), location});
  return location;
}

void Program::release() {
  if (program_ != 0) glDeleteProgram(program_);
  program_ = 0;
  cache_.clear();
  cache_.shrink_to_fit();  // "the names are freed"
}

}  // namespace fx
