// How a new analysis result reaches the values effects read: flags at once,
// positions and luma gliding, so the isolation does not jump with every
// analysed frame. Render thread only.
#pragma once
#include "subject/subject_result.h"

namespace fx {

// A result just taken over. The first one after GL set-up replaces every
// value; later ones set the flags at once and leave the rest to the smoothing.
void acceptResult(SubjectResult& published, const SubjectResult& fresh, bool first);

// One frame of gliding toward `target`: boxes and head by 1 - e^(-14 dt) of
// the remaining distance, luma by 1 - e^(-3 dt). A face box that was not
// showing (x1 <= 0) snaps into place as a whole. A negative dt counts as 0.
void smoothToward(SubjectResult& published, const SubjectResult& target, double dt);

}  // namespace fx
