#include "host/analysis_results.h"

#include "host/gl_lookup.h"

namespace host {

namespace {
constexpr int kMaskWidth = 256, kMaskHeight = 144;

// The analyser makes its network mask anew when the analysis size changes
// (another frame aspect, or "Full Body"), and the name may then be gone or
// belong to another texture.
bool stillTheMask(GLuint name) {
  if (!glIsTexture(name)) return false;
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, name);
  GLint w = 0, h = 0, f = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &f);
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  return w == kMaskWidth && h == kMaskHeight && GLuint(f) == GL_R8;
}
}  // namespace

bool AnalysisResults::find() {
  mask_ = findTexture(kMaskWidth, kMaskHeight, GL_R8);
  haveLast_ = false;
  return mask_ != 0;
}

bool AnalysisResults::changed() {
  // Looked for again while it is gone (results of another size are not
  // counted).
  if (mask_ != 0 && !stillTheMask(mask_)) {
    mask_ = 0;
    lost_ = true;
  }
  if (mask_ == 0 && lost_) find();
  if (mask_ == 0) return false;
  now_ = readTexture(mask_, kMaskWidth, kMaskHeight, GL_RED);
  const bool differs = haveLast_ && now_ != last_;
  haveLast_ = true;
  last_.swap(now_);
  return differs;
}

bool AnalysisResults::anybody() const {
  if (!haveLast_) return false;
  for (uint8_t v : last_)
    if (v != 0) return true;
  return false;
}

}  // namespace host
