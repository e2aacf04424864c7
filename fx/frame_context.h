// What an effect gets for one frame. Built on the plugin's stack, valid only
// during the render call.
#pragma once
#include <cstdint>

#include "fx/subject_uniforms.h"

namespace fx {

struct FrameContext {
  int32_t width = 0;          // output size in pixels (host viewport)
  int32_t height = 0;
  double time = 0.0;          // seconds since rendering (re)started
  double deltaTime = 0.0;     // seconds since the previous frame, at most 0.25
  int64_t frameIndex = 0;     // frames the instance handled before this one
  float bpm = 120.0f;
  float barPhase = 0.0f;      // 0 <= value < 1
  uint32_t inputTexture = 0;  // premultiplied RGBA; a held copy when the effect holds the picture
  float maxU = 1.0f;          // used part of the input texture
  float maxV = 1.0f;
  uint32_t maskTexture = 0;
  bool personMode = false;    // the mask separates a person (else: whole frame)
  bool pictureLate = false;   // holding the picture, but the mask's frame is no longer held:
                              // the picture is newer than the mask
  const SubjectUniforms* subject = nullptr;  // null: the defaults
  uint32_t hostFramebuffer = 0;
  const float* params = nullptr;  // effect parameters first, in table order
  float mix = 1.0f;
};

}  // namespace fx
