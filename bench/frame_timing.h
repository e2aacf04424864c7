// What the GL benchmarks share: CPU time of a process and of its GL driver's
// threads, frames measured side against side in interleaved rounds, medians,
// and the aims printed beside them.
//
// On a software GL (Mesa's llvmpipe) the frame's work is done by the driver's
// raster threads, named "llvmpipe-N"; their CPU time per frame stays steady on
// a loaded machine where the wall clock swings. Every timed frame must be
// finished (a fence waited on, or a read-back) before the clock stops: a
// driver may drop the work of a frame that nothing waits for.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// One reading of the clocks.
struct CpuNow {
  double wallMs = 0;
  double processMs = 0;                   // every thread of the process, living or ended
  std::map<long, double> driverThreadMs;  // per driver thread id
};

// Per-frame figures of a span of frames.
struct PerFrame {
  double wallMs = 0, processMs = 0, driverMs = 0;
};

class CpuWatch {
 public:
  explicit CpuWatch(pid_t pid = 0);  // 0: this process
  CpuNow now() const;
  // The driver's threads as found now ("llvmpipe-0, llvmpipe-1"), or empty.
  std::string driverThreadNames() const;

 private:
  pid_t pid_;
  std::string dir_;  // /proc/self or /proc/PID
};

// (b - a) / frames; driver threads that ended between a and b are lost.
PerFrame perFrame(const CpuNow& a, const CpuNow& b, double frames);

// True for a thread name of the GL driver's raster threads.
bool isDriverThread(const std::string& name);

// One side of a comparison: `round` measures one round of its frames (each
// finished) and fills the per-frame figures; false stops the bench.
struct Side {
  std::string name;
  std::function<bool(PerFrame&)> round;
};

struct SideFigures {
  std::string name;
  std::vector<PerFrame> rounds;
  PerFrame median() const;
};

// `rounds` rounds, every side once per round, the order reversed every other
// round (A B C, C B A, ...) so that a drift in load weighs on all alike.
// Empty on a failure.
std::vector<SideFigures> interleave(std::vector<Side>& sides, int rounds);

// Median over rounds of the per-round ratio side / reference (each round's
// sides saw the same load).
PerFrame medianRatio(const SideFigures& side, const SideFigures& reference);

// The table of medians, with ratios to sides[reference].
void printTable(const std::vector<SideFigures>& sides, size_t reference);

// "aim: WHAT <= LIMITx: 3.10x by driver CPU (not met), 3.4x wall, 3.2x process CPU".
void printAim(const std::string& what, const PerFrame& ratio, double limit);

// The header every GL bench prints: the renderer, the driver threads seen,
// the machine's cores and load.
void printMachine(const std::string& renderer, const CpuWatch& watch);

// Measures `frames` calls of `frame` (each must leave its frame finished).
bool measureFrames(const CpuWatch& watch, int frames, const std::function<bool()>& frame, PerFrame& out);

double median(std::vector<double> v);

}  // namespace bench
