// The person analyser as the plugin instance sees it. Constructing it creates
// no GL object and no thread; the GPU side and the analysis worker are only
// started for effects that ask for person isolation.
#pragma once
#include <cstdint>

#include "subject/subject_result.h"

namespace fx {

class Subject {
 public:
  Subject() = default;
  ~Subject() = default;
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  bool initGL();
  void update(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height, int32_t mode,
              float edgeSoft, bool wantFace, double clock, double deltaTime, uint32_t hostFramebuffer);
  void deinitGL();

  uint32_t maskTexture() const { return maskTexture_; }
  uint32_t neutralMaskTexture() const { return fullMaskTexture_; }
  const SubjectResult& published() const { return published_; }

 private:
  SubjectResult latest_;     // written by the worker
  SubjectResult target_;     // last taken over on the render thread
  SubjectResult published_;  // the smoothed values effects read
  uint32_t maskTexture_ = 0;
  uint32_t fullMaskTexture_ = 0;
};

}  // namespace fx
