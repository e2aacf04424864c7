#include "fx/pass.h"

#include "fx/gl_state.h"

namespace fx {

bool Pass::build(const PassDesc& desc) {
  desc_ = desc;
  if (desc_.program == nullptr || desc_.uniformCount < 0 || desc_.uniformCount > kPassUniformFields) {
    desc_.uniformCount = 0;
    return false;
  }
  for (int i = 0; i < kPassTextureSlots; ++i) {
    const char* sampler = desc_.textures[i].sampler;
    samplerLocations_[i] = sampler != nullptr ? desc_.program->uniform(sampler) : -1;
  }
  for (int i = 0; i < desc_.uniformCount; ++i) {
    const UniformField& f = desc_.uniforms[i];
    GLint loc = desc_.program->uniform(f.name);
    if (loc < 0 && f.altName != nullptr) loc = desc_.program->uniform(f.altName);
    uniformLocations_[i] = loc;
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
    if (samplerLocations_[i] >= 0) glUniform1i(samplerLocations_[i], desc_.textures[i].unit);
  }

  const auto* block = static_cast<const unsigned char*>(b.uniforms);
  for (int i = 0; block != nullptr && i < desc_.uniformCount; ++i) {
    const GLint loc = uniformLocations_[i];
    if (loc < 0) continue;
    const UniformField& f = desc_.uniforms[i];
    const auto* v = reinterpret_cast<const GLfloat*>(block + f.offset);
    switch (f.components) {
      case 1: glUniform1fv(loc, f.count, v); break;
      case 2: glUniform2fv(loc, f.count, v); break;
      case 3: glUniform3fv(loc, f.count, v); break;
      case 4: glUniform4fv(loc, f.count, v); break;
      default: break;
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
