/*
 * Turns one process-wide steady clock into each instance's effect time and frame step. Effect time
 * restarts after a pause longer than a second.
 */
#include "plugin/frame_clock.h"

#include <chrono>

namespace fx {

double frameClockNow() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point epoch = Clock::now();  // thread-safe first use
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
  return static_cast<double>(ns) / 1e9;
}

FrameClock::Tick FrameClock::advance(double now) {
  double dt = 1.0 / 60.0;
  if (startTime < 0.0) {
    startTime = now;
  } else {
    const double gap = now - lastTime;
    if (gap > 1.0) startTime = now;
    // A 0.016 s gap gives dt 0.016 and a 0.4 s gap gives 0.25. A zero or backwards reading gives
    // 0.
    dt = gap > 0.0 ? (gap < 0.25 ? gap : 0.25) : 0.0;
  }
  lastTime = now;
  return {now - startTime, dt};
}

}  // namespace fx
