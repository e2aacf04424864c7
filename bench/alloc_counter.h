#pragma once
#include <cstdint>

namespace bench {

// Counts heap allocations whose caller lies inside the module that contains
// `addressInModule` (the plugin), while counting is on.
void countAllocationsIn(const void* addressInModule);
void setCounting(bool on);
uint64_t pluginAllocations();
uint64_t allAllocations();  // any caller on any thread, while counting

}  // namespace bench
