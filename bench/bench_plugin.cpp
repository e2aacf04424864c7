// Frame rates of the plugin at 1920x1080 on the headless context, as ratios
// to a plain copy frame measured in the same run; the plugin's own CPU time
// per frame on the render thread; heap allocations per rendered frame.
#include <GL/glew.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/alloc_counter.h"
#include "bench/person_bench.h"
#include "host/frame_renderer.h"
#include "host/headless_gl.h"
#include "host/core/plugin_library.h"
#include "host/test_card.h"
#include "cli/cli.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double fps = 0;
  double cpuMsPerFrame = 0;     // inside plugMain, not waiting for the GPU
  double pluginAllocsPerFrame = 0;
  double allAllocsPerFrame = 0;
};

Result measure(host::FrameRenderer& r, int frames) {
  for (int i = 0; i < 5; ++i) r.renderFrame();  // warm up: programs, targets, driver caches
  glFinish();
  Result res;
  double cpu = 0;
  uint64_t p0 = host::pluginAllocations(), a0 = host::allAllocations();
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    auto t0 = Clock::now();
    host::setCounting(true);
    r.renderFrame();
    host::setCounting(false);
    cpu += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    glFinish();  // one frame at a time, as a host presenting every frame
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  res.fps = frames / secs;
  res.cpuMsPerFrame = cpu / frames;
  res.pluginAllocsPerFrame = double(host::pluginAllocations() - p0) / frames;
  res.allAllocsPerFrame = double(host::allAllocations() - a0) / frames;
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = "build/plugins/ZunFxPhoneLcd.so";
  int frames = 30;
  CLI::App app{"", "bench_plugin"};
  app.add_option("PLUGIN", plugin);
  app.add_option("FRAMES", frames)->transform(cli::count(1, 1000000, "a frame count from 1 to 1000000"));
  if (const int status =
          cli::parse(app, argc, argv,
                     "usage: bench_plugin [PLUGIN, default build/plugins/ZunFxPhoneLcd.so] [frames, default 30]\n"
                     "  Frame rates of the plugin at 1920x1080 as ratios to a plain copy, its CPU time per frame\n"
                     "  and heap allocations per frame.\n");
      status != cli::kGoOn)
    return status;
  std::string err;
  host::HeadlessGL gl;
  if (!gl.create(err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
  host::PluginLibrary lib;
  if (!lib.open(plugin, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
  {
    void* h = dlopen(plugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) {
      host::countAllocationsIn(dlsym(h, "plugMain"));
      dlclose(h);
    }
  }
  // The counter must see the plugin's own allocations, or a 0 below means nothing.
  host::setCounting(true);
  void* probe = lib.instantiate(64, 64, err);
  host::setCounting(false);
  if (probe) lib.deinstantiate(probe);
  std::printf("plugin heap allocations while instantiating (counter check): %llu\n",
              (unsigned long long)host::pluginAllocations());

  std::printf("renderer: %s\n", gl.renderer().c_str());
  const std::vector<host::ParamInfo> params = lib.queryParameters();
  for (const host::ParamInfo& p : params)
    if (p.name == "Person") {
      const int rc = bench::benchPerson(lib, params, frames);
      // The worker's side of the same figures: where an analysis spends its time.
      const std::string analysis = std::filesystem::path(argv[0]).parent_path() / "bench_analysis";
      if (rc == 0 && std::filesystem::exists(analysis)) {
        std::printf("\n%s 5\n", analysis.c_str());
        std::fflush(stdout);
        return std::system((analysis + " 5").c_str()) == 0 ? 0 : 1;
      }
      return rc;
    }

  fx::Image card = host::makeTestCard(1920, 1080);
  host::FrameRenderer r;
  if (!r.init(lib, card, {}, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;

  std::printf("1920x1080, %d frames per case, glFinish after every frame\n\n", frames);
  struct Case {
    const char* name;
    float mix, autoLevel;
  } cases[] = {{"copy (mix 0)", 0.0f, 1.0f}, {"look, auto level off", 1.0f, 0.0f}, {"look, auto level on", 1.0f, 1.0f}};
  double copyFps = 0;
  std::printf("%-22s %9s %10s %14s %16s %18s\n", "case", "fps", "vs copy", "cpu ms/frame", "plugin allocs/f",
              "render-thread+GL/f");
  for (const Case& c : cases) {
    r.setParam(8, c.mix);
    r.setParam(7, c.autoLevel);
    Result res = measure(r, frames);
    if (copyFps == 0) copyFps = res.fps;
    std::printf("%-22s %9.1f %9.3fx %14.3f %16.2f %18.2f\n", c.name, res.fps, res.fps / copyFps, res.cpuMsPerFrame,
                res.pluginAllocsPerFrame, res.allAllocsPerFrame);
  }
  return 0;
}
