/*
 * Turns a PassDesc into cached locations once and replays it each frame. build copies the
 * description, checks its uniform blocks and asks the program for every sampler and field
 * location. run binds the output, the textures and the uniform values from a PassBindings, then
 * draws one triangle. The location arrays are indexed like the description's slots and fields, so
 * build must run again whenever the program is rebuilt.
 */
#include "fx/pass.h"

#include "fx/gl_state.h"

namespace fx {

bool Pass::build(const PassDesc& desc) {
  desc_ = desc;
  bool ok = desc_.program != nullptr;
  for (UniformBlock& block : desc_.uniforms) {
    // A block is accepted only when it is empty (null fields, count 0) or has a table of
    // 0..kPassUniformFields entries. Any other shape fails the build, and its count is forced to 0
    // so run never walks it.
    if (block.fields == nullptr || block.count < 0 || block.count > kPassUniformFields) {
      ok = ok && block.fields == nullptr && block.count == 0;
      block.count = 0;
    }
  }
  if (!ok) return false;
  for (int i = 0; i < kPassTextureSlots; ++i) {
    const char* sampler = desc_.textures[i].sampler;
    samplerLocations_[i] = sampler != nullptr ? desc_.program->uniform(sampler) : -1;
  }
  for (int k = 0; k < kPassUniformBlocks; ++k) {
    for (int i = 0; i < desc_.uniforms[k].count; ++i) {
      const UniformField& f = desc_.uniforms[k].fields[i];
      GLint loc = desc_.program->uniform(f.name);
      if (loc < 0 && f.altName != nullptr) loc = desc_.program->uniform(f.altName);
      uniformLocations_[k][i] = loc;
    }
  }
  return true;
}

void Pass::run(const PassBindings& b) const {
  if (b.target != nullptr) b.target->bind(b.framebuffer);
  else glBindFramebuffer(GL_FRAMEBUFFER, b.framebuffer);
  glViewport(0, 0, b.width, b.height);
  glDisable(GL_BLEND);  // the output replaces what the framebuffer held
  glUseProgram(desc_.program != nullptr ? desc_.program->id() : 0);

  for (int i = 0; i < kPassTextureSlots; ++i) {
    if (desc_.textures[i].sampler == nullptr) continue;
    glActiveTexture(GLenum(GL_TEXTURE0 + desc_.textures[i].unit));
    glBindTexture(GL_TEXTURE_2D, b.textures[i]);
    // A sampler the driver dropped still gets its texture bound on the unit; only the unit upload
    // is skipped.
    if (samplerLocations_[i] >= 0) glUniform1i(samplerLocations_[i], desc_.textures[i].unit);
  }

  for (int k = 0; k < kPassUniformBlocks; ++k) {
    const auto* block = static_cast<const unsigned char*>(b.uniforms[k]);
    for (int i = 0; block != nullptr && i < desc_.uniforms[k].count; ++i) {
      const GLint loc = uniformLocations_[k][i];
      if (loc < 0) continue;
      const UniformField& f = desc_.uniforms[k].fields[i];
      // Each field is read straight from the caller's block at its byte offset, as count runs of
      // `components` floats.
      const auto* v = reinterpret_cast<const GLfloat*>(block + f.offset);
      switch (f.components) {
        case 1: glUniform1fv(loc, f.count, v); break;
        case 2: glUniform2fv(loc, f.count, v); break;
        case 3: glUniform3fv(loc, f.count, v); break;
        case 4: glUniform4fv(loc, f.count, v); break;
        default: break;
      }
    }
  }

  drawFullscreenTriangle(desc_.vertexArray);

  for (int i = kPassTextureSlots - 1; i >= 0; --i) {
    if (desc_.textures[i].sampler == nullptr) continue;
    glActiveTexture(GLenum(GL_TEXTURE0 + desc_.textures[i].unit));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  if (b.target != nullptr) glBindFramebuffer(GL_FRAMEBUFFER, b.framebuffer);
}

}  // namespace fx
