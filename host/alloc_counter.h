// Heap allocations made by one loaded module (a plugin), counted by caller
// address while counting is on. Needs malloc interposed by the executable
// (alloc_counter.cpp); builds that cannot interpose it (sanitizers, Windows)
// link alloc_counter_none.cpp, whose counter is unavailable.
#pragma once
#include <cstdint>

namespace host {

// False when this build does not count allocations (every figure stays 0).
bool allocationCountingAvailable();
// Counts heap allocations whose caller lies inside the module that contains
// `addressInModule` (the plugin), while counting is on.
void countAllocationsIn(const void* addressInModule);
// Switches counting on or off for every thread; the calling thread becomes
// the counting thread (the host's render thread).
void setCounting(bool on);
uint64_t pluginAllocations();                   // any thread (a plugin's worker too)
uint64_t pluginAllocationsOnCountingThread();  // the render thread only
uint64_t allAllocations();  // any caller on any thread, while counting

}  // namespace host
