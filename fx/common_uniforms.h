// The per-frame uniforms every effect program receives (see kEffectHeader),
// as one plain block that the main pass of an effect uploads.
#pragma once
#include "fx/frame_context.h"
#include "fx/pass.h"

namespace fx {

constexpr int kParamSlots = 32;

struct CommonUniforms {
  float max[2];           // uMax
  float res[2];           // uRes
  float time;             // uTime
  float mix;              // uMix
  float params[kParamSlots];  // uP
  SubjectUniforms subject;    // uBox ... uFLum
  float person;           // uPerson
  float beat;             // uBeat
  float frame;            // uFrame
};

// Field table of CommonUniforms for a pass description.
extern const UniformField kCommonUniformFields[];
extern const int kCommonUniformFieldCount;

// The frame's values: uP carries the first min(paramCount, 32) parameters
// and zeros after them; a frame without a subject block gets the defaults.
void fillCommonUniforms(const FrameContext& frame, int paramCount, CommonUniforms& out);

}  // namespace fx
