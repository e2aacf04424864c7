#include "host/analysis_results.h"

#include "host/gl_lookup.h"

namespace host {

namespace {
constexpr int kMaskWidth = 256, kMaskHeight = 144;
}

bool AnalysisResults::find() {
  mask_ = findTexture(kMaskWidth, kMaskHeight, GL_R8);
  haveLast_ = false;
  return mask_ != 0;
}

bool AnalysisResults::changed() {
  if (mask_ == 0) return false;
  now_ = readTexture(mask_, kMaskWidth, kMaskHeight, GL_RED);
  const bool differs = haveLast_ && now_ != last_;
  haveLast_ = true;
  last_.swap(now_);
  return differs;
}

}  // namespace host
