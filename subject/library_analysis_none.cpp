// For libraries whose effects never ask for person isolation: no stage, so
// no networks are linked and no analysis worker ever starts.
#include "subject/subject.h"

namespace fx {

AnalysisProvider libraryAnalysis() { return {}; }

}  // namespace fx
