#pragma once
#include <string>
#include <vector>

#include "host/core/plugin_library.h"

namespace bench {

// The mask as users judge it, through plugMain at a live pace ("Mask" view,
// "AI Person"): its steadiness on a still photograph with sensor noise and
// on a real clip, its edges against a known cut-out over backgrounds of
// several colours, and in "Blur Background" how much of the person's colour
// reaches the blurred background against a blur over everything. Prints
// figures; returns the exit code.
int benchMaskFigures(const host::PluginLibrary& lib, const std::vector<host::ParamInfo>& params,
                     const std::string& dataDir);

}  // namespace bench
