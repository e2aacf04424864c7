// Frames presented the way a live host presents them: at a wall-clock pace,
// so that a plugin's asynchronous analysis keeps up with the frames.
#pragma once
#include <functional>
#include <string>

#include "host/frame_renderer.h"
#include "media/image_io.h"

namespace testhost {

// Renders frames at 30 per second of wall clock until `done` holds after a
// frame. False when the plugin refused a frame, or when `limitSeconds` passed
// first: the limit only ends a test that would otherwise wait for ever, on a
// machine however loaded.
bool renderLiveUntil(host::FrameRenderer& r, const std::function<bool()>& done, double limitSeconds = 240.0);
// Renders `frames` frames at the same pace; false when one was refused.
bool renderLive(host::FrameRenderer& r, int frames);

// A photograph from the test data directory.
bool loadTestPhoto(const char* name, fx::Image& out);

}  // namespace testhost

// Skips (or fails, on CI) a test whose photograph has not been fetched.
#define LOAD_TEST_PHOTO_OR_SKIP(name, image)                                                         \
  do {                                                                                               \
    if (!testhost::loadTestPhoto(name, image)) {                                                     \
      if (std::getenv("CI")) FAIL() << "test photograph " << (name) << " missing (scripts/fetch-testdata.sh)"; \
      GTEST_SKIP() << "test photograph " << (name) << " not fetched; run scripts/fetch-testdata.sh";  \
    }                                                                                                \
  } while (0)
