#pragma once
#include <vector>

#include "host/core/plugin_library.h"

namespace bench {

// The cases of a plugin with person isolation (a "Person" parameter):
// "AI Person" against "Whole Frame" at 1280x720 in interleaved rounds of
// finished frames (wall clock, GL driver CPU and process CPU per frame); at
// 1920x1080 the frame rate and time in the plugin call of each case, heap
// allocations per frame on the render thread and on the analysis worker, and
// analysis results per second. Returns the exit code.
int benchPerson(const host::PluginLibrary& lib, const std::vector<host::ParamInfo>& params, int frames, int rounds);

}  // namespace bench
