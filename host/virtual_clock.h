// A virtual monotonic clock for the plugin, so that a clip renders with the
// time its timestamps say, however fast this machine is.
//
// The plugin reads the process's monotonic clock (clock_gettime through the
// C++ runtime). fxhost defines clock_gettime itself, which the dynamic linker
// binds ahead of the C library's for every library it loads; our definition
// answers CLOCK_MONOTONIC with the virtual time only for calls made by the
// plugin (or the C++ runtime it uses) on a thread inside a VirtualClockScope.
// Everything else (the GL driver, the plugin's worker threads, our own
// timing) keeps the real clock, so no timed wait anywhere is disturbed.
#pragma once

namespace host {

// Calls from the loaded object containing `address` may see virtual time.
void virtualClockAddCaller(const void* address);

// While alive on a thread, the plugin's monotonic readings on that thread are
// `base + seconds`, where `base` is the real clock at the first scope.
class VirtualClockScope {
 public:
  explicit VirtualClockScope(double seconds);
  ~VirtualClockScope();
  VirtualClockScope(const VirtualClockScope&) = delete;
  VirtualClockScope& operator=(const VirtualClockScope&) = delete;
};

}  // namespace host
