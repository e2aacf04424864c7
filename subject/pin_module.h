// Keeps the library that contains this code mapped until the process ends.
// A host may unload a plugin library while an analysis worker of it could
// still be running code from it; pinned, the code outlives every worker.
#pragma once

namespace fx {

// Once per process; later calls do nothing. Returns whether this library is
// pinned (false when the platform refused, or it was tried and refused before).
bool pinModule();

}  // namespace fx
