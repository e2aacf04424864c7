// Presents frames at a wall-clock rate, as a live host does. An effect whose
// analysis runs asynchronously only keeps up with a host that paces itself;
// rendering frames back to back would outrun it.
#pragma once
#include <chrono>

namespace host {

class FramePacer {
 public:
  explicit FramePacer(double fps) : period_(1.0 / fps) {}

  // Sleeps until frame n's due time (n counts the calls, the first is due at
  // once). A late frame does not shift the later ones.
  void waitForNextFrame();

 private:
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> period_;
  Clock::time_point start_{};
  long frames_ = 0;
};

}  // namespace host
