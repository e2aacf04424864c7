// Sanitizer builds: their runtimes own malloc, so nothing is attributed.
#include "tests/support/plugin_heap.h"

namespace fxcheck {

bool pluginHeapAvailable() { return false; }
void trackPluginHeap(const void*) {}
int64_t pluginLiveBytes() { return 0; }
bool pluginHeapOverflowed() { return false; }

}  // namespace fxcheck
