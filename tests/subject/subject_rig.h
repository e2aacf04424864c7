// Shared pieces of the analyser tests: a stage the test controls (it can
// block, throw, count and hand back chosen results and masks), an analyser
// wired to it inside a real GL context, and a stand-in for a GPU that has not
// finished its work yet.
#pragma once
#include <GL/glew.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "subject/subject.h"
#include "tests/fx/gl_fixture.h"

namespace fxtest {

// What the stage saw of one handed-over frame.
struct SeenFrame {
  int32_t width = 0, height = 0;
  bool hasCrop = false;
  float cropRegion[4] = {};
  uint8_t firstPixel[4] = {};  // analysis image, bottom-left
  uint8_t cropPixel[4] = {};   // crop, bottom-left (when hasCrop)
  fx::AnalysisLayout layout;
  std::vector<uint8_t> pixels;  // every byte handed over, with StageControl::keepPixels
};

// Shared by the test (render thread) and the stage (worker).
struct StageControl {
  std::mutex m;
  std::condition_variable cv;
  int stagesMade = 0;
  int framesPublished = 0;
  std::vector<SeenFrame> frames;
  bool block = false;   // analyse waits until `released` grows past the frame count
  int released = 0;
  bool fail = false;    // analyse throws
  // Result i goes to frame i; the last one repeats. Empty: initial values.
  std::vector<fx::SubjectResult> results;
  // Mask bytes for a width x height frame; default: every byte `maskValue`.
  std::function<uint8_t(int x, int y, int w, int h)> maskAt;
  uint8_t maskValue = 0;
  bool countWorkerAllocations = false;
  bool keepPixels = false;
  // Person squares the stage asks to be read closer ("Full Body").
  std::vector<std::array<float, 4>> personRegions;
  size_t workerAllocations = 0;

  StageControl() { frames.reserve(4096); }
  int framesSeen() {
    std::lock_guard<std::mutex> lock(m);
    return int(frames.size());
  }
  void releaseOne() {
    std::lock_guard<std::mutex> lock(m);
    ++released;
    cv.notify_all();
  }
  // Lets every frame through from now on.
  void unblockAll() {
    std::lock_guard<std::mutex> lock(m);
    block = false;
    cv.notify_all();
  }
  // Waits (up to 30 s) until pred() holds under the lock.
  bool waitUntil(const std::function<bool()>& pred);
};

// Declared after the Rig: a test that ends early (a failed ASSERT) must not
// leave the worker blocked while the Rig's destructor stops it.
struct UnblockOnExit {
  StageControl& control;
  ~UnblockOnExit() { control.unblockAll(); }
};

// A provider whose stages report to `control`; placeCrop optional.
fx::AnalysisProvider testProvider(StageControl& control,
                                  void (*placeCrop)(const fx::SubjectResult&, float, float*) = nullptr);

// Makes glClientWaitSync report "not yet" while alive: readbacks stay in
// flight, as on a GPU that is behind.
struct SlowGPU {
  SlowGPU();
  ~SlowGPU();
  SlowGPU(const SlowGPU&) = delete;
  SlowGPU& operator=(const SlowGPU&) = delete;
};

// Every field equal, floats exactly.
void expectResult(const fx::SubjectResult& got, const fx::SubjectResult& want);

// An RGBA8 texture filled with one premultiplied colour.
GLuint solidTexture(int w, int h, const uint8_t rgba[4]);
void fillTexture(GLuint texture, int w, int h, const uint8_t rgba[4]);
// The mask texture's bytes (bottom row first) and size.
std::vector<uint8_t> readMask(GLuint texture, int& w, int& h);

// An analyser in a GL context, fed a small input texture as a W x H frame.
struct Rig {
  Canvas host;
  GLuint input = 0;
  int32_t width, height;
  double clock = 100.0;
  fx::Subject subject;

  Rig(fx::AnalysisProvider provider, int32_t w = 256, int32_t h = 144, fx::ThreadStarter starter = nullptr);
  ~Rig();
  // One update dt seconds after the last, then glFinish so that its GPU work
  // is done by the next one; checks the GL state update leaves behind.
  void frame(int32_t mode = fx::Subject::kAIPerson, double dt = 0.04, bool face = false, float soft = 0.25f);
  // Frames until pred() holds (30 s at most), pausing briefly between them.
  bool framesUntil(const std::function<bool()>& pred, int32_t mode = fx::Subject::kAIPerson, bool face = false);
  // Frames until a handed-over frame waits for or occupies the worker, seen
  // as three frames in a row that start no readback although they could.
  // Returns the number of frames run, 0 when that never happened. Not inside
  // a GLCounters scope (it keeps one of its own).
  int framesUntilWorkerBusy(int32_t mode = fx::Subject::kAIPerson);
};

}  // namespace fxtest
