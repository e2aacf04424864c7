// For libraries with person isolation: the segmentation and face stages on
// the compiled-in networks.
#include "subject/analysis_stage.h"
#include "subject/net_pool.h"
#include "subject/subject.h"

namespace fx {

AnalysisProvider libraryAnalysis() { return {&makePersonAnalysis, &nextCropRegion, &releaseIdleNets}; }

}  // namespace fx
