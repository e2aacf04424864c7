#pragma once
#include <vector>

#include "host/core/plugin_library.h"

namespace bench {

// The cases of a plugin with person isolation (a "Person" parameter): frame
// rate and render-thread time with the analysis on ("AI Person") against
// "Whole Frame", heap allocations per frame on the render thread and on the
// analysis worker, and analysis results per second. Returns the exit code.
int benchPerson(const host::PluginLibrary& lib, const std::vector<host::ParamInfo>& params, int frames);

}  // namespace bench
