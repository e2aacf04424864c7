// The allocation counter where malloc cannot be interposed: nothing counted.
#include "host/alloc_counter.h"

namespace host {

bool allocationCountingAvailable() { return false; }
void countAllocationsIn(const void*) {}
void setCounting(bool) {}
uint64_t pluginAllocations() { return 0; }
uint64_t pluginAllocationsOnCountingThread() { return 0; }
uint64_t allAllocations() { return 0; }

}  // namespace host
