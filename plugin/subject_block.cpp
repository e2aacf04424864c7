/*
 * Copies the analyser's published boxes, head and luma values into the effects' uniform block,
 * turning the two flags into 1.0 or 0.0.
 */
#include "plugin/subject_block.h"

#include <algorithm>

namespace fx {

SubjectUniforms subjectUniforms(const SubjectResult& r) {
  SubjectUniforms u;
  std::copy_n(r.personBox, 4, u.personBox);
  std::copy_n(r.head, 3, u.head);
  std::copy_n(r.faceBox, 4, u.faceBox);
  u.hasFace = r.hasFace ? 1.0f : 0.0f;
  u.hasPerson = r.hasPerson ? 1.0f : 0.0f;
  std::copy_n(r.personLuma, 3, u.personLuma);
  std::copy_n(r.frameLuma, 3, u.frameLuma);
  return u;
}

}  // namespace fx
