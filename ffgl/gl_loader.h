// Loads the GL entry points the library needs from the host's current
// context, once per library. The first result is kept: after a failure every
// later call fails too.
#pragma once

namespace ffgl {

bool loadGLOnce();

}  // namespace ffgl
