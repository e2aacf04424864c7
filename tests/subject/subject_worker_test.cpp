// The analysis worker's life cycle with stages the test controls: stop
// semantics, failures that must not stop the frames, fresh workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "fx/log.h"
#include "subject/subject.h"
#include "tests/subject/subject_rig.h"

namespace fxtest {
namespace {

using fx::Subject;
using SubjectWorker = GLTest;

// Flushes first so lines logged on the worker are in the capture, then counts lines equal to text
// as a whole.
int linesWith(const char* text) {
  fx::flushLog();
  const auto& lines = LogCapture::lines();
  return int(std::count(lines.begin(), lines.end(), std::string(text)));
}

// Frame 0 is held inside analyse; stop must let it finish and publish rather than abandon it.
TEST_F(SubjectWorker, StopWhileAnalysingWaitsForThePublish) {
  StageControl control;
  control.block = true;
  control.results = {fx::SubjectResult{}};
  control.results[0].hasPerson = true;
  Rig rig(testProvider(control));
  UnblockOnExit unblock{control};
  ASSERT_TRUE(rig.framesUntil([&] { return control.framesSeen() == 1; }));

  bool releasedBeforeStopReturned = false;
  // Releases the held frame 100 ms after stop has begun.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    releasedBeforeStopReturned = true;
    control.releaseOne();
  });
  rig.subject.stop();
  releaser.join();
  EXPECT_TRUE(releasedBeforeStopReturned);
  // Exactly one publish, that of the held frame.
  EXPECT_EQ(control.framesPublished, 1);
  rig.frame();  // the published result is taken over
  EXPECT_TRUE(rig.subject.published().hasPerson);
}

// A gate in front of the worker's body: the thread exists but has not looked
// at the hand-off yet.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void openNow() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  // Wraps each thread body so it first waits for openNow: the thread is created at once but runs
  // none of the body until the gate is open.
  fx::ThreadStarter starter() {
    return [this](std::function<void()> body) {
      return std::thread([this, body = std::move(body)] {
        {
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [this] { return open; });
        }
        body();
      });
    };
  }
};

// The worker cannot reach the hand-off until the gate opens, so a frame waits there. stop starts
// first and the gate opens 200 ms later, after which the worker must make no stage and analyse
// nothing.
TEST_F(SubjectWorker, StopWinsOverAPendingFrame) {
  StageControl control;
  Gate gate;
  Rig rig(testProvider(control), 256, 144, gate.starter());
  struct OpenOnExit {  // an early return must not leave stop() joining a gated thread
    Gate& gate;
    ~OpenOnExit() { gate.openNow(); }
  } openOnExit{gate};
  ASSERT_GT(rig.framesUntilWorkerBusy(), 0);  // a frame waits in the hand-off
  std::thread stopper([&] { rig.subject.stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  gate.openNow();
  stopper.join();
  EXPECT_EQ(control.framesSeen(), 0);
  EXPECT_EQ(control.stagesMade, 0);
}

// Thread starts fail at first, so a red frame stays in the hand-off. After stop, the first frame
// the new worker analyses must be green, showing the red one was discarded.
TEST_F(SubjectWorker, StopDiscardsAPendingFrameAndTheNextUpdateStartsAFreshWorker) {
  LogCapture::install();
  StageControl control;
  bool threadsFail = true;
  int starts = 0;
  Rig rig(testProvider(control), 256, 144, [&](std::function<void()> body) {
    ++starts;
    if (threadsFail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255};
  fillTexture(rig.input, 64, 36, red);
  const int failedFrames = rig.framesUntilWorkerBusy();  // a red frame waits in the hand-off
  ASSERT_GT(failedFrames, 0);
  rig.subject.stop();

  threadsFail = false;
  fillTexture(rig.input, 64, 36, green);
  ASSERT_TRUE(rig.framesUntil([&] { return control.framesSeen() >= 1; }));
  EXPECT_EQ(std::memcmp(control.frames[0].firstPixel, green, 4), 0);
  // Each failed frame tried one start, plus the one that succeeded.
  EXPECT_EQ(starts, failedFrames + 1);
  EXPECT_EQ(linesWith("cannot start analysis thread"), failedFrames);

  // Waiting for a publish lets the first worker finish a frame before the second stop. The frames
  // after it start a second worker with its own stage.
  ASSERT_TRUE(control.waitUntil([&] { return control.framesPublished >= 1; }));
  rig.subject.stop();
  ASSERT_TRUE(rig.framesUntil([&] { return control.framesSeen() >= 2; }));
  EXPECT_EQ(starts, failedFrames + 2);
  EXPECT_EQ(control.stagesMade, 2);
}

// Every frame retries the start and logs once more. The mask texture still exists at the frame's
// size and stays all zero.
TEST_F(SubjectWorker, ThreadThatCannotStartIsLoggedEveryFrameWhileFramesGoOn) {
  LogCapture::install();
  StageControl control;
  Rig rig(testProvider(control), 256, 144, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  for (int i = 1; i <= 4; ++i) {
    rig.frame(Subject::kAIPerson);
    EXPECT_EQ(linesWith("cannot start analysis thread"), i);
  }
  int w = 0, h = 0;
  const std::vector<uint8_t> mask = readMask(rig.subject.maskTexture(), w, h);
  ASSERT_EQ(mask.size(), size_t(256 * 144));
  EXPECT_EQ(*std::max_element(mask.begin(), mask.end()), 0);  // the zero mask of "nothing found yet"
}

// Two analysers run in turn, each with a stage that throws on every frame. The worker keeps taking
// frames, nothing reaches published() or the mask (maskValue 255 would show), and the log line
// appears once across both.
TEST_F(SubjectWorker, ExceptionsAreLoggedOncePerProcessAndSkipTheFrame) {
  LogCapture::install();
  for (int analyser = 0; analyser < 2; ++analyser) {
    StageControl control;
    control.fail = true;
    control.maskValue = 255;
    Rig rig(testProvider(control));
    ASSERT_TRUE(rig.framesUntil([&] { return control.framesSeen() >= 3; }));  // the worker keeps going
    rig.frame();
    EXPECT_FALSE(rig.subject.published().hasPerson);
    int w = 0, h = 0;
    const std::vector<uint8_t> mask = readMask(rig.subject.maskTexture(), w, h);
    EXPECT_EQ(*std::max_element(mask.begin(), mask.end()), 0);  // nothing was published
  }
  EXPECT_EQ(linesWith("analysis frame skipped (exception)"), 1);
}

// A default provider has no makeStage, so updates never start a thread.
TEST_F(SubjectWorker, AnalyserWithoutStageStartsNoThread) {
  int starts = 0;
  Rig rig(fx::AnalysisProvider{}, 256, 144, [&](std::function<void()> body) {
    ++starts;
    return std::thread(std::move(body));
  });
  for (int i = 0; i < 3; ++i) rig.frame();
  EXPECT_EQ(starts, 0);
}

// initGL is never called. update with made-up texture and framebuffer names must not start a
// worker, and both textures stay 0.
TEST(SubjectWithoutGL, NeverInitialisedKeepsInitialValuesAndNeedsNoContext) {
  StageControl control;
  int starts = 0;
  fx::Subject subject(testProvider(control), [&](std::function<void()> body) {
    ++starts;
    return std::thread(std::move(body));
  });
  for (int i = 0; i < 3; ++i) subject.update(1, 1.0f, 1.0f, 640, 360, Subject::kAuto, 0.25f, true, false, i, 0.04, 0);
  subject.deinitGL();  // no context: must make no GL call
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(subject.maskTexture(), 0u);
  EXPECT_EQ(subject.neutralMaskTexture(), 0u);
  expectResult(subject.published(), fx::SubjectResult{});
}

}  // namespace
}  // namespace fxtest
