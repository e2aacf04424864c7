#include "fx/common_uniforms.h"

#include "subject/subject_result.h"

namespace fx {

namespace {

constexpr int kParamSlots = 32;
constexpr int64_t kFrameWrap = 100000;

// Stands in when a frame carries no subject record, so effects still see the
// analyser's initial values instead of the upload dereferencing null.
const SubjectResult kInitialSubject{};

}  // namespace

void uploadCommonUniforms(Program& program, const FrameContext& frame, int paramCount) {
  glUseProgram(program.id());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
  GLint loc = program.uniform("uIn");
  if (loc >= 0) glUniform1i(loc, 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, frame.maskTexture);
  loc = program.uniform("uMask");
  if (loc >= 0) glUniform1i(loc, 1);

  const SubjectResult& s = frame.subject != nullptr ? *frame.subject : kInitialSubject;

  if ((loc = program.uniform("uMax")) >= 0) glUniform2f(loc, frame.maxU, frame.maxV);
  if ((loc = program.uniform("uRes")) >= 0) glUniform2f(loc, float(frame.width), float(frame.height));
  if ((loc = program.uniform("uTime")) >= 0) glUniform1f(loc, float(frame.time));
  if ((loc = program.uniform("uMix")) >= 0) glUniform1f(loc, frame.mix);

  float p[kParamSlots] = {};
  const int n = frame.params != nullptr ? (paramCount < kParamSlots ? paramCount : kParamSlots) : 0;
  for (int i = 0; i < n; ++i) p[i] = frame.params[i];
  loc = program.uniform("uP[0]");
  if (loc < 0) loc = program.uniform("uP");
  if (loc >= 0) glUniform1fv(loc, kParamSlots, p);

  if ((loc = program.uniform("uBox")) >= 0) glUniform4fv(loc, 1, s.personBox);
  if ((loc = program.uniform("uHead")) >= 0) glUniform3fv(loc, 1, s.head);
  if ((loc = program.uniform("uFace")) >= 0) glUniform4fv(loc, 1, s.faceBox);
  if ((loc = program.uniform("uHasFace")) >= 0) glUniform1f(loc, s.hasFace ? 1.0f : 0.0f);
  if ((loc = program.uniform("uHasPerson")) >= 0) glUniform1f(loc, s.hasPerson ? 1.0f : 0.0f);
  if ((loc = program.uniform("uPerson")) >= 0) glUniform1f(loc, frame.personMode ? 1.0f : 0.0f);
  if ((loc = program.uniform("uBeat")) >= 0) glUniform1f(loc, frame.barPhase);
  if ((loc = program.uniform("uFrame")) >= 0) glUniform1f(loc, float(frame.frameIndex % kFrameWrap));
  if ((loc = program.uniform("uPLum")) >= 0) glUniform3fv(loc, 1, s.personLuma);
  if ((loc = program.uniform("uFLum")) >= 0) glUniform3fv(loc, 1, s.frameLuma);
}

}  // namespace fx
