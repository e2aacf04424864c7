// A 1920x1080 picture in motion, with the analysis results per second
// counted from the network mask the plugin took over.
#include "bench/person_bench.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "host/alloc_counter.h"
#include "bench/analysis_results.h"
#include "bench/moving_picture.h"
#include "host/frame_pacer.h"
#include "host/frame_renderer.h"
#include "host/test_card.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1920, kH = 1080, kSlide = 256;

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Figures {
  double fps = 0;
  std::vector<double> wallMs, cpuMs;  // per frame, inside the plugin call
  double renderAllocs = 0, pluginAllocs = 0;
  double resultsPerSecond = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}
double maximum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// Back to back, glFinish after every frame.
Figures run(host::FrameRenderer& r, MovingPicture& mover, int frames) {
  Figures f;
  AnalysisResults watch;
  watch.find();
  int results = 0;
  const uint64_t r0 = host::pluginAllocationsOnCountingThread(), p0 = host::pluginAllocations();
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    mover.upload(r.inputTexture());
    const auto t0 = Clock::now();
    const double c0 = threadCpuMs();
    host::setCounting(true);
    r.renderFrame();
    host::setCounting(false);
    f.cpuMs.push_back(threadCpuMs() - c0);
    f.wallMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    glFinish();
    results += watch.changed() ? 1 : 0;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  f.fps = frames / secs;
  f.renderAllocs = double(host::pluginAllocationsOnCountingThread() - r0) / frames;
  f.pluginAllocs = double(host::pluginAllocations() - p0) / frames;
  f.resultsPerSecond = results / secs;
  return f;
}

}  // namespace

int benchPerson(const host::PluginLibrary& lib, const std::vector<host::ParamInfo>& params, int frames) {
  int person = -1;
  for (const host::ParamInfo& p : params)
    if (p.name == "Person") person = int(p.index);
  if (person < 0) return std::fprintf(stderr, "bench: the plugin has no 'Person' parameter\n"), 1;

  MovingPicture mover;
  mover.make("build/testdata/astronaut.png", kW, kH, kSlide, 6);
  host::FrameRenderer r;
  std::string err;
  if (!r.init(lib, host::makeTestCard(kW, kH), {}, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;

  std::printf("%dx%d picture in motion, %d frames per case back to back (glFinish after every frame) after\n"
              "60 warm-up frames at 30 fps; times inside the plugin call in ms: wall clock, and CPU time of\n"
              "the render thread (on a software GL the wall clock also holds the rasteriser's work)\n\n",
              kW, kH, frames);
  std::printf("%-12s %7s %8s %19s %19s %15s %15s %10s\n", "Person", "fps", "vs whole", "wall ms med / max",
              "thread cpu med/max", "render allocs/f", "worker+render/f", "results/s");
  struct Case {
    const char* name;
    float mode;
  } cases[] = {{"Whole Frame", 3.0f}, {"Input Alpha", 2.0f}, {"AI Person", 1.0f}};
  double wholeFps = 0;
  Figures ai;
  for (const Case& c : cases) {
    r.setParam(uint32_t(person), c.mode);
    // Warm-up at a live pace: the worker loads its networks and settles.
    host::FramePacer pacer(30.0);
    for (int i = 0; i < 60; ++i) {
      pacer.waitForNextFrame();
      mover.upload(r.inputTexture());
      r.renderFrame();
    }
    glFinish();
    Figures f = run(r, mover, frames);
    if (c.mode == 3.0f) wholeFps = f.fps;
    if (c.mode == 1.0f) ai = f;
    char wall[32], cpu[32];
    std::snprintf(wall, sizeof wall, "%.2f / %.2f", median(f.wallMs), maximum(f.wallMs));
    std::snprintf(cpu, sizeof cpu, "%.2f / %.2f", median(f.cpuMs), maximum(f.cpuMs));
    std::printf("%-12s %7.1f %7.3fx %19s %19s %15.2f %15.2f %10.2f\n", c.name, f.fps, f.fps / wholeFps, wall, cpu,
                f.renderAllocs, f.pluginAllocs, c.mode == 3.0f ? 0.0 : f.resultsPerSecond);
  }
  const double wholeFrameMs = 1000.0 / wholeFps;
  std::printf("\nAI Person, render thread's CPU time per frame: median %.2f ms, max %.2f ms = %.4fx / %.4fx the\n"
              "  Whole Frame frame time of %.1f ms (aim: 1.15x or less)\n",
              median(ai.cpuMs), maximum(ai.cpuMs), median(ai.cpuMs) / wholeFrameMs, maximum(ai.cpuMs) / wholeFrameMs,
              wholeFrameMs);
  std::printf("AI Person, whole frame time: %.1f ms = %.3fx Whole Frame's (the worker's networks and the mask\n"
              "  refinement share this machine's cores with the software rasteriser)\n",
              1000.0 / ai.fps, wholeFps / ai.fps);
  std::printf("results/s: network masks taken over per second (the mask changed after a frame)\n"
              "worker+render/f: the plugin's allocations on all its threads, per frame\n");
  return 0;
}

}  // namespace bench
