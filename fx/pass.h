// One fullscreen-triangle pass: a program, the textures it reads on chosen
// units and a plain block of float uniforms, described once when it is built
// (locations resolved then) and applied with one call per frame. Every pass
// of the system (effect, pre-pass, copy, analyser) draws through this.
#pragma once
#include <GL/glew.h>

#include <cstddef>

#include "fx/program.h"
#include "fx/render_target.h"

namespace fx {

constexpr int kPassTextureSlots = 8;   // units 0..7, the ones resetGLState clears
constexpr int kPassUniformFields = 24;

// A float uniform (scalar, vector or array) read from a plain block.
struct UniformField {
  const char* name;
  const char* altName;  // tried when `name` has no location ("uP" after "uP[0]"), or null
  int components;       // 1..4
  int count;            // array length, 1 for a single value
  size_t offset;        // bytes into the block
};

// A sampler the pass feeds, and the unit its texture goes on.
struct PassTexture {
  const char* sampler = nullptr;  // null: slot unused
  int unit = 0;
};

// What a pass is; fixed until it is built again.
struct PassDesc {
  Program* program = nullptr;
  GLuint vertexArray = 0;
  PassTexture textures[kPassTextureSlots] = {};
  const UniformField* uniforms = nullptr;
  int uniformCount = 0;
};

// Where one run of a pass draws and what it reads.
struct PassBindings {
  const RenderTarget* target = nullptr;  // null: draw into `framebuffer` itself
  GLuint framebuffer = 0;                // the host's; also the fallback of an unusable target
  GLint width = 0;                       // viewport
  GLint height = 0;
  GLuint textures[kPassTextureSlots] = {};  // per slot of the description
  const void* uniforms = nullptr;           // the block the uniform fields read, or null
};

class Pass {
 public:
  // Resolves every sampler and uniform location through the program's cache
  // (the program must be built first). False when the description has more
  // fields than a pass holds.
  bool build(const PassDesc& desc);

  // Binds the output (a target, or the host framebuffer) and viewport,
  // disables blending, uses the program, puts each texture on its unit and
  // its sampler on that unit, uploads the uniform block (skipping locations
  // the driver dropped), draws the triangle, then unbinds the textures,
  // activates unit 0 and, after drawing into a target, binds the host
  // framebuffer again. The program stays in use.
  void run(const PassBindings& bindings) const;

  Program* program() const { return desc_.program; }

 private:
  PassDesc desc_;
  GLint samplerLocations_[kPassTextureSlots] = {};
  GLint uniformLocations_[kPassUniformFields] = {};
};

}  // namespace fx
