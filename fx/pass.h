// One fullscreen-triangle pass: a program, the textures it reads on chosen
// units and plain blocks of float uniforms, described once when it is built
// (locations resolved then) and run with one call per frame. Every pass of
// the system draws through this: effect main passes, pre-passes, the copy.
#pragma once
#include <GL/glew.h>

#include <cstddef>

#include "fx/program.h"
#include "fx/render_target.h"

namespace fx {

constexpr int kPassTextureSlots = 8;   // units 0..7, the ones resetGLState clears
constexpr int kPassUniformBlocks = 2;  // e.g. an effect's common block and its own
constexpr int kPassUniformFields = 24;  // per block

// A float uniform (scalar, vector or array) read from a plain block.
struct UniformField {
  const char* name;
  const char* altName;  // tried when `name` has no location ("uP" after "uP[0]"), or null
  int components;       // 1..4
  int count;            // array length, 1 for a single value
  size_t offset;        // bytes into the block
};

// The fields of one plain block of float uniforms.
struct UniformBlock {
  const UniformField* fields = nullptr;
  int count = 0;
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
  UniformBlock uniforms[kPassUniformBlocks] = {};
};

// Where one run of a pass draws and what it reads.
struct PassBindings {
  const RenderTarget* target = nullptr;  // null: draw into `framebuffer` itself
  GLuint framebuffer = 0;                // the host's; also the fallback of an unusable target
  GLint width = 0;                       // viewport
  GLint height = 0;
  GLuint textures[kPassTextureSlots] = {};  // per slot of the description
  const void* uniforms[kPassUniformBlocks] = {};  // the blocks the fields read; null: not uploaded
};

class Pass {
 public:
  // Resolves every sampler and uniform location through the program's cache
  // (the program must be built first). False when the description has more
  // fields in a block than a pass holds.
  bool build(const PassDesc& desc);

  // Binds the output (a target, or the host framebuffer) and viewport,
  // disables blending, uses the program, puts each texture on its unit and
  // its sampler on that unit, uploads the uniform blocks (skipping locations
  // the driver dropped), draws the triangle, then unbinds the textures,
  // activates unit 0 and, after drawing into a target, binds the host
  // framebuffer again. The program stays in use.
  void run(const PassBindings& bindings) const;

  Program* program() const { return desc_.program; }

 private:
  PassDesc desc_;
  GLint samplerLocations_[kPassTextureSlots] = {};
  GLint uniformLocations_[kPassUniformBlocks][kPassUniformFields] = {};
};

}  // namespace fx
