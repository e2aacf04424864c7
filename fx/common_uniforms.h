// The per-frame uniforms every effect program receives (see kEffectHeader).
#pragma once
#include "fx/frame_context.h"
#include "fx/program.h"

namespace fx {

// Uses the program, binds the input on unit 0 (uIn) and the mask on unit 1
// (uMask), then uploads uMax ... uFLum. uP carries the first min(count, 32)
// parameter values and zeros after them. Uniforms the driver dropped are
// skipped. Leaves unit 1 active.
void uploadCommonUniforms(Program& program, const FrameContext& frame, int paramCount);

}  // namespace fx
