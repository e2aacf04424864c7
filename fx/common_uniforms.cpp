/*
 * Fills the per-frame CommonUniforms block from a FrameContext and describes its layout as a table
 * of uniform names, component counts, array lengths and byte offsets, so that a pass can upload
 * the whole block by name; the table's offsets must track the struct.
 */
#include "fx/common_uniforms.h"

#include <cstddef>

namespace fx {

namespace {
// Wrapping keeps uFrame a small integer that a float holds exactly, e.g. frameIndex 250123 uploads
// as 50123.
constexpr int64_t kFrameWrap = 100000;
}

#define FX_FIELD(name, alt, n, count, member) {name, alt, n, count, offsetof(CommonUniforms, member)}
const UniformField kCommonUniformFields[] = {
    FX_FIELD("uMax", nullptr, 2, 1, max),
    FX_FIELD("uRes", nullptr, 2, 1, res),
    FX_FIELD("uTime", nullptr, 1, 1, time),
    FX_FIELD("uMix", nullptr, 1, 1, mix),
    FX_FIELD("uP[0]", "uP", 1, kParamSlots, params),
    FX_FIELD("uBox", nullptr, 4, 1, subject.personBox),
    FX_FIELD("uHead", nullptr, 3, 1, subject.head),
    FX_FIELD("uFace", nullptr, 4, 1, subject.faceBox),
    FX_FIELD("uHasFace", nullptr, 1, 1, subject.hasFace),
    FX_FIELD("uHasPerson", nullptr, 1, 1, subject.hasPerson),
    FX_FIELD("uPerson", nullptr, 1, 1, person),
    FX_FIELD("uBeat", nullptr, 1, 1, beat),
    FX_FIELD("uFrame", nullptr, 1, 1, frame),
    FX_FIELD("uPLum", nullptr, 3, 1, subject.personLuma),
    FX_FIELD("uFLum", nullptr, 3, 1, subject.frameLuma),
};
#undef FX_FIELD
const int kCommonUniformFieldCount = int(sizeof kCommonUniformFields / sizeof kCommonUniformFields[0]);

void fillCommonUniforms(const FrameContext& frame, int paramCount, CommonUniforms& out) {
  out.max[0] = frame.maxU;
  out.max[1] = frame.maxV;
  out.res[0] = float(frame.width);
  out.res[1] = float(frame.height);
  out.time = float(frame.time);
  out.mix = frame.mix;
  // A null params pointer gives no copied values; otherwise at most kParamSlots, e.g. paramCount
  // 40 copies 32, paramCount 5 copies 5 and zeroes slots 5 to 31.
  const int n = frame.params != nullptr ? (paramCount < kParamSlots ? paramCount : kParamSlots) : 0;
  for (int i = 0; i < kParamSlots; ++i) out.params[i] = i < n ? frame.params[i] : 0.0f;
  // Without a subject block every subject field takes SubjectUniforms' defaults.
  out.subject = frame.subject != nullptr ? *frame.subject : SubjectUniforms{};
  out.person = frame.personMode ? 1.0f : 0.0f;
  out.beat = frame.barPhase;
  out.frame = float(frame.frameIndex % kFrameWrap);
}

}  // namespace fx
