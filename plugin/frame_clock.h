#pragma once

namespace fx {

// Seconds on the process-wide frame clock: a monotonic clock whose epoch is
// the first reading taken by any instance.
double frameClockNow();

// One instance's view of the clock: effect time restarts after a pause of
// more than a second, and the step between frames is bounded.
struct FrameClock {
  double startTime = -1.0;  // -1 until the first frame
  double lastTime = -1.0;

  struct Tick {
    double time;       // seconds since rendering (re)started
    double deltaTime;  // 1/60 on the first frame, then min(gap, 0.25), 0 when not positive
  };
  Tick advance(double now);
};

}  // namespace fx
