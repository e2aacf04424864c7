// Which threads a plugin left running, told apart by identity: every thread
// is known by its kernel id and its name. The plugin's analysis worker names
// itself "fx-analysis"; a thread nobody named still carries the name of the
// thread that created it. The GL driver names the threads it keeps for
// itself (shader cache writers, rasterisers), and may start them at any
// moment, so counting all threads of the process tells nothing.
#pragma once
#include <string>

#include "host/process_watch.h"

namespace fxcheck {

// Taken on the host's render thread before an instance is made; later asks
// which of the threads started since are still running although they must
// not: threads named `ours`, and threads still carrying the creating thread's
// name. Threads that named themselves otherwise are the driver's.
class ThreadWatch {
 public:
  explicit ThreadWatch(std::string ours);
  // "" when none is left, else "id name" for each, comma-separated.
  std::string leftRunning() const;
  // The same once the threads joined during de-instantiation have left the
  // kernel's list (see host::ThreadSnapshot::leftAfterExit).
  std::string leftRunningAfterExit(double patienceSeconds = 20.0) const;

 private:
  bool mustEnd(const host::ThreadEntry& t) const { return t.name == ours_ || t.name == creatorName_; }
  host::ThreadSnapshot before_;
  std::string ours_, creatorName_;
};

}  // namespace fxcheck
