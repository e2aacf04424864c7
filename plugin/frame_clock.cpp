#include "plugin/frame_clock.h"

#include <chrono>

namespace fx {

double frameClockNow() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point epoch = Clock::now();  // thread-safe first use
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
  return static_cast<double>(ns) / 1e9;
}

}  // namespace fx
