// The Person library's analyser through plugMain: the host's GL state after
// every frame, instances that come and go while their worker runs, and a
// host that unloads the library under a running worker.
#include <GL/glew.h>

#include <cstdlib>
#include <vector>

#include "host/frame_renderer.h"
#include "host/test_card.h"
#include "host/gl_checks.h"
#include "tests/support/live_frames.h"
#include "tests/support/plugin_heap.h"
#include "tests/support/plugin_host.h"
#include "tests/support/thread_checks.h"

using testhost::PluginHost;

namespace {

// The state hosts pass in and expect back (our own framebuffer bound).
void expectDefaultState(GLuint hostFbo, const std::string& when) {
  EXPECT_EQ(fxcheck::glStateDifferences(hostFbo), "") << when;
}

constexpr const char* kWorkerName = "fx-analysis";

constexpr uint32_t kView = 0, kSync = 3, kMix = 4, kPerson = 5, kEdgeSoft = 6, kBlur = 7, kShot = 8;
constexpr float kFullBodyShot = 1.0f;
constexpr float kBlurView = 3.0f;

bool anyBright(const std::vector<uint8_t>& px) {
  for (size_t i = 0; i < px.size(); i += 4)
    if (px[i] >= 250) return true;
  return false;
}

}  // namespace

TEST(PersonLifecycle, EveryFrameLeavesTheHostsGLState) {
  fx::Image photo;
  LOAD_TEST_PHOTO_OR_SKIP("astronaut.png", photo);
  PluginHost h("ZunFxPerson");
  ASSERT_TRUE(h.ok()) << h.error();
  host::FrameRenderer r;
  std::string err;
  host::RenderSettings rs;
  rs.pad = true;  // the used part of the input is smaller than its texture
  ASSERT_TRUE(r.init(h.lib(), photo, rs, err)) << err;
  expectDefaultState(r.framebuffer(), "after instantiation");
  ASSERT_TRUE(r.setParam(kView, 2.0f));
  int frames = 0;
  ASSERT_TRUE(testhost::renderLiveUntil(r, [&] {
    expectDefaultState(r.framebuffer(), "waiting, frame " + std::to_string(frames++));
    return anyBright(r.readPremultiplied());
  }));
  // Every mode and view once a result is there, and the way back from a
  // bypassed frame; the picture held or live in turn.
  int step = 0;
  for (float mode : {0.0f, 1.0f, 2.0f, 3.0f, 1.0f})
    for (float view : {0.0f, 1.0f, 2.0f, kBlurView})
      for (float mix : {1.0f, 0.0f, 0.5f}) {
        ASSERT_TRUE(r.setParam(kSync, float(step++ % 2)));
        ASSERT_TRUE(r.setParam(kPerson, mode));
        ASSERT_TRUE(r.setParam(kView, view));
        ASSERT_TRUE(r.setParam(kMix, mix));
        ASSERT_TRUE(r.setParam(kEdgeSoft, mix));
        ASSERT_TRUE(r.setParam(kBlur, float(step % 3) * 0.5f));  // no blur, and two sizes of its targets
        ASSERT_TRUE(testhost::renderLive(r, 2));
        expectDefaultState(r.framebuffer(),
                       "mode " + std::to_string(mode) + " view " + std::to_string(view) + " mix " + std::to_string(mix));
      }
}

TEST(PersonLifecycle, InstanceCyclesWithAWorkerLeaveNoThreadGLObjectOrMemory) {
  PluginHost h("ZunFxPerson");
  ASSERT_TRUE(h.ok()) << h.error();
  fxcheck::trackPluginHeap(h.lib().entryPoint());
  fx::Image card = host::makeTestCard(96, 54);
  // Each cycle must start a worker (or the test shows nothing) and end it
  // with its instance, along with any other thread the plugin started; the
  // GL driver's own threads (shader cache writers) come and stay as they like.
  std::string noWorker;  // the cycles whose instance ran no worker, by number
  auto cycle = [&](int n) {
    for (int i = 0; i < n; ++i) {
      fxcheck::ThreadWatch watch(kWorkerName);
      {
        host::FrameRenderer r;
        std::string err;
        ASSERT_TRUE(r.init(h.lib(), card, {}, err)) << err;
        // Every other instance blurs its background: the blur's targets too
        // must all go with the instance.
        if (i % 2 == 1) {
          ASSERT_TRUE(r.setParam(kView, kBlurView));
        }
        // Every third reads the frame as "Full Body": its further views'
        // targets and larger read-backs too.
        if (i % 3 == 2) {
          ASSERT_TRUE(r.setParam(kShot, kFullBodyShot));
        }
        // The first frame starts the worker and a readback; once the GPU is
        // done the second hands the frame over, so the instance goes away
        // while its worker analyses.
        ASSERT_TRUE(r.renderFrame());
        glFinish();
        ASSERT_TRUE(r.renderFrame());
        if (!host::anyThreadNamed(kWorkerName)) noWorker += " " + std::to_string(i);
      }
      ASSERT_EQ(watch.leftRunningAfterExit(), "") << "threads left running after cycle " << i;
    }
  };
  // The library keeps the networks a worker loaded for the next instance
  // until it is de-initialised. Whether a cycle's worker gets as far as
  // loading them before its instance goes depends on how the machine
  // schedules it, so the library's heap is compared between two moments
  // when it holds none: right after a de-initialisation.
  auto reinitialise = [&] {
    h.lib().call(ffgl::kDeinitialise, ffgl::mixedUInt(0), nullptr);
    ASSERT_EQ(h.lib().call(ffgl::kInitialise, ffgl::mixedUInt(0), nullptr).UIntValue, ffgl::kSuccess);
  };
  cycle(5);  // models, driver caches and the allocator warmed up
  reinitialise();
  glFinish();
  const fxcheck::GLObjectCounts live = fxcheck::countLiveGLObjects();
  const int64_t heap = fxcheck::pluginLiveBytes();
  noWorker.clear();
  cycle(300);
  glFinish();
  EXPECT_EQ(noWorker, "") << "cycles that ran no worker";
  EXPECT_EQ(fxcheck::describe(fxcheck::countLiveGLObjects()), fxcheck::describe(live));
  if (!fxcheck::pluginHeapAvailable()) return;  // sanitizers own malloc
  ASSERT_FALSE(fxcheck::pluginHeapOverflowed());
  // Only the bytes the library's own code allocated and still holds, on any
  // thread: the driver's and the C library's caches are not in the figure.
  // A hand-off buffer is over 20 KB; a leak of 1 KB per cycle would be 300 KB.
  reinitialise();
  const int64_t heapAfter = fxcheck::pluginLiveBytes();
  EXPECT_LT(heapAfter - heap, 1024) << heap << " -> " << heapAfter << " bytes held by the library";

  // The networks stay when their instance goes and go with the library's
  // de-initialisation: one instance runs until its worker has loaded them
  // (the library's heap passes their size), however loaded the machine.
  constexpr int64_t kNetworkBytes = 16 << 20;
  {
    host::FrameRenderer r;
    std::string err;
    ASSERT_TRUE(r.init(h.lib(), card, {}, err)) << err;
    ASSERT_TRUE(testhost::renderLiveUntil(r, [&] { return fxcheck::pluginLiveBytes() > heapAfter + kNetworkBytes; }))
        << "no networks loaded: " << heapAfter << " -> " << fxcheck::pluginLiveBytes();
  }
  const int64_t heapKept = fxcheck::pluginLiveBytes();
  EXPECT_GT(heapKept, heapAfter + kNetworkBytes) << "networks not kept once their instance went";
  reinitialise();
  const int64_t heapDeinitialised = fxcheck::pluginLiveBytes();
  EXPECT_LT(heapDeinitialised - heapAfter, 1024) << heapKept << " -> " << heapDeinitialised;
}

namespace {

struct Unload {
  const char* name;
  bool deinstantiateFirst;
};

void PrintTo(const Unload& u, std::ostream* os) { *os << u.name; }

class PersonUnload : public ::testing::TestWithParam<Unload> {};

}  // namespace

TEST_P(PersonUnload, ReloadingWhileAWorkerRanKeepsWorking) {
  fx::Image card = host::makeTestCard(160, 90);
  host::HeadlessGL gl;  // no library held open besides the one under test
  std::string glError;
  ASSERT_TRUE(gl.create(glError)) << glError;
  // Instances a host never releases stay reachable, not leaked: the list is
  // never destroyed, so it still points at them when leaks are checked at exit.
  static auto* abandoned = new std::vector<host::FrameRenderer*>;
  const std::string path = testhost::pluginPath("ZunFxPerson");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    host::PluginLibrary lib;
    std::string err;
    ASSERT_TRUE(lib.open(path, err)) << err;
    auto* r = new host::FrameRenderer;
    ASSERT_TRUE(r->init(lib, card, {}, err)) << err;
    ASSERT_TRUE(testhost::renderLive(*r, 10));
    expectDefaultState(r->framebuffer(), "after the frames");
    if (GetParam().deinstantiateFirst) {
      delete r;
    } else {
      // A host that never releases the instance: its worker keeps running
      // after the library is closed, so the code must stay mapped.
      abandoned->push_back(r);
    }
    lib.close();
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, PersonUnload,
                         ::testing::Values(Unload{"Tidy", true}, Unload{"NeverReleases", false}),
                         [](const auto& param) { return std::string(param.param.name); });
