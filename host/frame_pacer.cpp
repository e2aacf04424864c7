/*
 * Due times count from the first call: at 60 fps the seventh call waits until 0.1 s after it.
 */
#include "host/frame_pacer.h"

#include <thread>

namespace host {

void FramePacer::waitForNextFrame() {
  if (frames_ == 0) start_ = Clock::now();
  const auto due = start_ + std::chrono::duration_cast<Clock::duration>(period_ * double(frames_));
  ++frames_;
  std::this_thread::sleep_until(due);
}

}  // namespace host
