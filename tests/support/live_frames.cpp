/*
 * Drives a renderer one frame at a time behind a FramePacer set to 30 frames per second. Also
 * loads test photographs by path under FX_TESTDATA_DIR, dropping the loader's error text.
 */
#include "tests/support/live_frames.h"

#include <chrono>

#include "host/frame_pacer.h"

namespace testhost {

namespace {
constexpr double kLiveFps = 30.0;
}

bool renderLiveUntil(host::FrameRenderer& r, const std::function<bool()>& done, double limitSeconds) {
  host::FramePacer pacer(kLiveFps);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  while (std::chrono::steady_clock::now() < end) {
    pacer.waitForNextFrame();
    if (!r.renderFrame()) return false;
    // done is asked only after a frame has rendered, so a condition already true on entry still
    // costs one frame.
    if (done()) return true;
  }
  return false;
}

bool renderLive(host::FrameRenderer& r, int frames) {
  host::FramePacer pacer(kLiveFps);
  for (int i = 0; i < frames; ++i) {
    pacer.waitForNextFrame();
    if (!r.renderFrame()) return false;
  }
  return true;
}

bool loadTestPhoto(const char* name, fx::Image& out) {
  std::string err;
  return fx::loadImage(std::string(FX_TESTDATA_DIR) + "/" + name, out, err);
}

}  // namespace testhost
