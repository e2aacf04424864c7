// The analyser's published result turned into the plain block of values the
// effect programs receive, so the GPU framework needs nothing of the analyser.
#pragma once
#include "fx/subject_uniforms.h"
#include "subject/subject_result.h"

namespace fx {

SubjectUniforms subjectUniforms(const SubjectResult& published);

}  // namespace fx
