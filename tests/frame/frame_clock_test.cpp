#include <gtest/gtest.h>

#include "plugin/frame_clock.h"

TEST(FrameClock, RestartsAfterPausesAndBoundsTheStep) {
  const struct {
    double now, time, dt;
  } steps[] = {
      {10.0, 0.0, 1.0 / 60.0},       // first frame
      {10.0625, 0.0625, 0.0625},
      {10.0625, 0.0625, 0.0},        // the same reading twice
      {10.5625, 0.5625, 0.25},       // a long frame: the step is bounded
      {12.0625, 0.0, 0.25},          // a 1.5 s pause: time starts again
      {13.0625, 1.0, 0.25},          // exactly 1 s is not a pause
      {13.0, 0.9375, 0.0},           // a clock that went back: no negative step
  };
  fx::FrameClock clock;
  for (auto s : steps) {
    fx::FrameClock::Tick t = clock.advance(s.now);
    EXPECT_NEAR(t.time, s.time, 1e-9) << s.now;
    EXPECT_NEAR(t.deltaTime, s.dt, 1e-9) << s.now;
  }
}
