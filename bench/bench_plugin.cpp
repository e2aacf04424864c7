// The plugin at 1920x1080 on the headless context against a plain copy frame
// (Mix 0) in the same run: finished frames in interleaved rounds, wall clock,
// the GL driver's CPU and the process's CPU per frame, as medians and ratios;
// heap allocations per rendered frame.
#include <GL/glew.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/alloc_counter.h"
#include "bench/finish_frame.h"
#include "bench/frame_timing.h"
#include "bench/person_bench.h"
#include "host/frame_renderer.h"
#include "host/headless_gl.h"
#include "host/core/plugin_library.h"
#include "host/test_card.h"
#include "cli/cli.h"

namespace {

// Heap allocations per frame over the frames of a side's rounds.
struct Allocations {
  // Summed over every round of one case. plugin and all are differences of the host's counters
  // taken around the measured frames, and frames is the divisor that turns them into per-frame
  // figures.
  uint64_t plugin = 0, all = 0, frames = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come
  // The default is a path relative to the working directory, so the bench run without an argument
  // expects to start from the tree's root.
  std::string plugin = "build/plugins/ZunFxPhoneLcd.so";
  int frames = 30, rounds = 5;
  CLI::App app{"", "bench_plugin"};
  app.add_option("PLUGIN", plugin);
  app.add_option("FRAMES", frames)->transform(cli::count(1, 1000000, "a frame count from 1 to 1000000"));
  app.add_option("--rounds", rounds)->transform(cli::count(1, 1000, "a number of rounds from 1 to 1000"));
  if (const int status =
          cli::parse(app, argc, argv,
                     "usage: bench_plugin [PLUGIN, default build/plugins/ZunFxPhoneLcd.so] [frames per round, default 30]\n"
                     "                    [--rounds N, default 5]\n"
                     "  Finished frames of the plugin against a plain copy in interleaved rounds: wall clock, GL\n"
                     "  driver CPU and process CPU per frame, and heap allocations per frame.\n");
      status != cli::kGoOn)
    return status;
  std::string err;
  host::HeadlessGL gl;
  // The comma expression prints the error first and then returns 1.
  if (!gl.create(err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
  host::PluginLibrary lib;
  if (!lib.open(plugin, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
  {
    // RTLD_NOLOAD only returns a handle to the copy that lib.open already loaded, and never loads
    // a second one. plugMain's address lets the counter tell the plugin's own code from the rest.
    // dlclose drops only the reference this call added.
    void* h = dlopen(plugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) {
      host::countAllocationsIn(dlsym(h, "plugMain"));
      dlclose(h);
    }
  }
  // The counter must see the plugin's own allocations, or a 0 below means nothing.
  host::setCounting(true);
  // Counting is on only around this one instantiation at 64x64, so the printed count checks that
  // the counter attributes allocations to the plugin at all.
  void* probe = lib.instantiate(64, 64, err);
  host::setCounting(false);
  if (probe) lib.deinstantiate(probe);
  std::printf("plugin heap allocations while instantiating (counter check): %llu\n",
              (unsigned long long)host::pluginAllocations());

  const bench::CpuWatch watch;
  const std::vector<host::ParamInfo> params = lib.queryParameters();
  for (const host::ParamInfo& p : params)
    if (p.name == "Person") {
      std::printf("renderer: %s\n", gl.renderer().c_str());
      const int rc = bench::benchPerson(lib, params, frames, rounds);
      // The worker's side of the same figures: where an analysis spends its time.
      const std::string analysis = std::filesystem::path(argv[0]).parent_path() / "bench_analysis";
      if (rc == 0 && std::filesystem::exists(analysis)) {
        std::printf("\n%s 5\n", analysis.c_str());
        std::fflush(stdout);
        return std::system((analysis + " 5").c_str()) == 0 ? 0 : 1;
      }
      return rc;
    }

  // The 1920x1080 test card is the input of every case.
  fx::Image card = host::makeTestCard(1920, 1080);
  host::FrameRenderer r;
  if (!r.init(lib, card, {}, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;

  // 8 and 7 are used only when the plugin reports no parameter named Mix or Auto Level.
  int mixIndex = 8, autoLevelIndex = 7;
  for (const host::ParamInfo& p : params) {
    if (p.name == "Mix") mixIndex = int(p.index);
    if (p.name == "Auto Level") autoLevelIndex = int(p.index);
  }
  struct Case {
    const char* name;
    float mix, autoLevel;
  } const cases[] = {{"copy (Mix 0)", 0.0f, 1.0f}, {"look, Auto Level off", 1.0f, 0.0f}, {"look (defaults)", 1.0f, 1.0f}};
  std::vector<Allocations> allocations(3);
  std::vector<bench::Side> sides;
  for (size_t c = 0; c < 3; ++c)
    sides.push_back({cases[c].name, [&, c](bench::PerFrame& out) {
                       r.setParam(uint32_t(mixIndex), cases[c].mix);
                       r.setParam(uint32_t(autoLevelIndex), cases[c].autoLevel);
                       // Three unmeasured frames let the new parameter values take effect.
                       // finishFrame then keeps their GPU work out of the measured span.
                       for (int i = 0; i < 3; ++i) r.renderFrame();  // the change taken, caches warm
                       bench::finishFrame();
                       const uint64_t p0 = host::pluginAllocations(), a0 = host::allAllocations();
                       const bool ok = bench::measureFrames(watch, frames, [&] {
                         // Counting is switched on only around renderFrame, so allocations made by
                         // finishFrame or by the measuring are not counted.
                         host::setCounting(true);
                         const bool drawn = r.renderFrame();
                         host::setCounting(false);
                         bench::finishFrame();
                         return drawn;
                       }, out);
                       allocations[c].plugin += host::pluginAllocations() - p0;
                       allocations[c].all += host::allAllocations() - a0;
                       allocations[c].frames += uint64_t(frames);
                       return ok;
                     }});

  bench::printMachine(gl.renderer(), watch);
  std::printf("1920x1080, %d rounds of %d frames per case, interleaved; every frame finished (fence)\n\n", rounds,
              frames);
  const std::vector<bench::SideFigures> figures = bench::interleave(sides, rounds);
  // interleave returns empty as soon as any round returns false, here a renderFrame that drew
  // nothing.
  if (figures.empty()) return std::fprintf(stderr, "bench: the plugin refused a frame\n"), 1;
  bench::printTable(figures, 0);
  std::printf("\n%-30s %16s %20s\n", "heap allocations per frame", "plugin's code", "render thread+GL");
  for (size_t c = 0; c < 3; ++c)
    std::printf("%-30s %16.2f %20.2f\n", cases[c].name, double(allocations[c].plugin) / double(allocations[c].frames),
                double(allocations[c].all) / double(allocations[c].frames));
  std::printf("\n");
  // Compares figures[2] (look with defaults) with figures[0] (copy); printAim judges the aim of
  // 2.5 by driver CPU only.
  bench::printAim("Phone LCD look / plain copy, 1920x1080", bench::medianRatio(figures[2], figures[0]), 2.5);
  // The machine header is printed again after the run, so load before and after can be compared.
  bench::printMachine(gl.renderer(), watch);
  return 0;
}
