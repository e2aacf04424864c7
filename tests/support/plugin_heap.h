// Live heap bytes allocated from the code of one loaded library (the plugin),
// on any thread: malloc and friends are interposed by the executable that
// links this, and each block is attributed by the address it was requested
// from. What the GL driver, the C library or the host allocate is not
// counted, so the figure is the plugin's own and does not drift with their
// caches.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fxcheck {

// False where the interposer is not linked in (sanitizer builds, whose
// runtimes own malloc).
bool pluginHeapAvailable();
// Attributes allocations made from the module containing `addressInModule`
// from now on (blocks allocated before are not known).
void trackPluginHeap(const void* addressInModule);
// Bytes requested from the plugin's code that are not yet freed.
int64_t pluginLiveBytes();
// True once the table of blocks overflowed (the figure is then too low).
bool pluginHeapOverflowed();

}  // namespace fxcheck
