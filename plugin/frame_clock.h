#pragma once

namespace fx {

// Seconds on the process-wide frame clock: a monotonic clock whose epoch is
// the first reading taken by any instance.
double frameClockNow();

}  // namespace fx
