// The host core's GL entry points from GLEW, for fxhost's own context (after
// the context is made current and GLEW initialised).
#pragma once
#include "host/core/plugin_call.h"

namespace host {

const GlFuncs& glewFuncs();

}  // namespace host
