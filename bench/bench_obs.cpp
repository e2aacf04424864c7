// What a frame of OBS costs with no filter, with the look and with the keyer
// on a picture source filling a 1280x720 canvas at 30 fps: libobs on a
// private X display, the three in interleaved rounds (the filters made once,
// switched on and off). Every frame OBS renders is read back to the CPU (the
// rig's raw video callback), so each counted frame is finished; frames are
// counted as OBS renders them (a main render callback), not as its output
// repeats the last one when rendering falls behind. Per frame:
// the GL driver's CPU, the process's CPU and OBS's own render time (the
// graphics thread's average over each second that libobs keeps).
#include <obs.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/frame_timing.h"
#include "cli/cli.h"

#include "tests/obs/obs_rig.h"
#include "tests/obs/test_pictures.h"
#include "tests/obs/xvfb.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFps = 30;

std::atomic<uint64_t> g_rendered{0};
void countRender(void*, uint32_t, uint32_t) { ++g_rendered; }

std::string filterIdOf(const char* uniqueId) {
  std::string id = "ffgl_";
  char hex[3];
  for (const char* c = uniqueId; *c; ++c) {
    std::snprintf(hex, sizeof hex, "%02X", unsigned(static_cast<unsigned char>(*c)));
    id += hex;
  }
  return id;
}

std::string usage() {
  char text[512];
  std::snprintf(text, sizeof text,
                "usage: bench_obs [--seconds N per round, default 4] [--rounds N, default 3]\n"
                "OBS at %dx%d %d fps: no filter, the look, the keyer, in interleaved rounds; GL driver\n"
                "CPU, process CPU and OBS's render time per frame.\n"
                "Needs Xvfb; FFGL_PLUGIN_PATH defaults to the build tree's plugins.\n",
                kWidth, kHeight, kFps);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come
  int seconds = 4, rounds = 3;
  CLI::App app{"", "bench_obs"};
  app.add_option("--seconds", seconds)->transform(cli::count(1, 86400, "seconds from 1 to 86400"));
  app.add_option("--rounds", rounds)->transform(cli::count(1, 1000, "a number of rounds from 1 to 1000"));
  if (const int status = cli::parse(app, argc, argv, usage()); status != cli::kGoOn) return status;
  const std::string work = BENCH_WORK_DIR;
  setenv("FFGL_PLUGIN_PATH", FX_PLUGIN_DIR, 0);
  obstest::VirtualDisplay display;
  std::string error;
  if (!display.start(work + "/bench_obs_xvfb.log", error)) {
    std::fprintf(stderr, "bench_obs: %s\n", error.c_str());
    return 1;
  }
  obstest::ObsRig& rig = obstest::ObsRig::get();
  if (!rig.start(kWidth, kHeight, kFps, error) ||
      !rig.loadModule(std::string(OBS_SYSTEM_MODULES) + "/image-source.so",
                      std::string(OBS_SYSTEM_MODULE_DATA) + "/image-source", error) ||
      !rig.loadModule(OBS_MODULE, work, error)) {
    std::fprintf(stderr, "bench_obs: %s\n%s", error.c_str(), rig.log().c_str());
    return 1;
  }
  const obstest::PersonPicture pp = obstest::personOnCoffee(FX_TESTDATA_DIR, kWidth, kHeight);
  const std::string picture = work + "/bench_obs_picture.png";
  if (pp.picture.empty() || !fx::savePng(picture, pp.picture, error)) {
    std::fprintf(stderr, "bench_obs: no test picture (%s)\n", error.c_str());
    return 1;
  }
  obs_source_t* image = obstest::makeSource("image_source", "picture", "{\"file\": \"" + picture + "\"}");
  obs_set_output_source(0, image);

  struct Row {
    const char* label;
    const char* uniqueId;  // null: no filter
    const char* settings;
  } const rows[] = {
      {"no filter", nullptr, ""},
      {"Zun FX PhoneLCD", "Zu09", "{}"},
      {"Zun FX Person (Cut Out)", "ZuPe", "{\"View\": \"Cut Out\"}"},
  };
  std::vector<obs_source_t*> filters;
  for (const Row& r : rows) {
    obs_source_t* filter = nullptr;
    if (r.uniqueId) {
      filter = obstest::makeSource(filterIdOf(r.uniqueId).c_str(), r.label, r.settings);
      if (!filter) {
        std::fprintf(stderr, "bench_obs: no filter for %s\n%s", r.label, rig.log().c_str());
        return 1;
      }
      obs_source_filter_add(image, filter);
    }
    filters.push_back(filter);
  }
  auto choose = [&](size_t row) {
    for (size_t i = 0; i < filters.size(); ++i)
      if (filters[i]) obs_source_set_enabled(filters[i], i == row);
  };
  // Each filter once on its own first: programs built, the keyer's worker
  // loaded and its first results in.
  for (size_t i = 1; i < filters.size(); ++i) {
    choose(i);
    std::this_thread::sleep_for(std::chrono::seconds(i == 2 ? 6 : 2));
  }
  const bench::CpuWatch watch;
  obs_add_main_render_callback(countRender, nullptr);
  std::vector<double> renderMs[3];
  std::vector<bench::Side> sides;
  for (size_t i = 0; i < 3; ++i)
    sides.push_back({rows[i].label, [&, i](bench::PerFrame& out) {
                       choose(i);
                       std::this_thread::sleep_for(std::chrono::seconds(1));  // the change taken
                       const uint64_t f0 = g_rendered.load();
                       const bench::CpuNow a = watch.now();
                       std::this_thread::sleep_for(std::chrono::seconds(seconds));
                       const bench::CpuNow b = watch.now();
                       const uint64_t f1 = g_rendered.load();
                       renderMs[i].push_back(double(obs_get_average_frame_time_ns()) / 1e6);
                       if (f1 <= f0) {
                         std::fprintf(stderr, "bench_obs: OBS rendered no frame\n%s", rig.log().c_str());
                         return false;
                       }
                       out = bench::perFrame(a, b, double(f1 - f0));
                       return true;
                     }});
  bench::printMachine("OBS's OpenGL on Xvfb", watch);
  std::printf("OBS at %dx%d, %d fps, picture source; %d rounds of %d s per case, interleaved; every frame read\n"
              "back (finished); wall ms: the time between rendered frames (the canvas's frame period\n"
              "unless OBS falls behind)\n\n",
              kWidth, kHeight, kFps, rounds, seconds);
  std::fflush(stdout);
  const std::vector<bench::SideFigures> figures = bench::interleave(sides, rounds);
  if (figures.empty()) return 1;
  bench::printTable(figures, 0);
  std::printf("\nOBS's own average frame render time (graphics thread, medians of the rounds):\n");
  for (size_t i = 0; i < 3; ++i) std::printf("  %-26s %7.2f ms\n", rows[i].label, bench::median(renderMs[i]));
  std::printf("\n");
  bench::printAim("OBS PhoneLCD filter / unfiltered scene, 1280x720", bench::medianRatio(figures[1], figures[0]), 2.0);
  bench::printAim("OBS Person filter / unfiltered scene, 1280x720", bench::medianRatio(figures[2], figures[0]), 4.0);
  bench::printMachine("OBS's OpenGL on Xvfb", watch);
  obs_remove_main_render_callback(countRender, nullptr);
  for (obs_source_t* filter : filters)
    if (filter) {
      obs_source_filter_remove(image, filter);
      obs_source_release(filter);
    }
  obs_set_output_source(0, nullptr);
  obs_source_release(image);
  rig.stop();
  return 0;
}
