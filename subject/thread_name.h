#pragma once
#include <thread>

namespace fx {

// The name the analysis worker gives itself, so that hosts' tools (and our
// own checks) can tell it from the threads of the GL driver and the host.
constexpr const char kAnalysisThreadName[] = "fx-analysis";

// Names the calling thread where the system offers it (at most 15
// characters on Linux); silently does nothing elsewhere.
void nameThisThread(const char* name);
// Names a thread just started, from the thread that started it, so that it
// carries the name from the moment the starter returns (POSIX threads only;
// elsewhere the thread names itself with nameThisThread).
void nameStartedThread(std::thread& thread, const char* name);

}  // namespace fx
