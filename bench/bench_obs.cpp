// OBS's own figure for what a frame costs its graphics thread (the average
// over each second that libobs keeps), with no filter, with the look and
// with the keyer on a picture source filling a 1280x720 canvas at 30 fps:
// libobs on a private X display, all three in one run.
#include <obs.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/cli.h"

#include "tests/obs/obs_rig.h"
#include "tests/obs/test_pictures.h"
#include "tests/obs/xvfb.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFps = 30;

std::string filterIdOf(const char* uniqueId) {
  std::string id = "ffgl_";
  char hex[3];
  for (const char* c = uniqueId; *c; ++c) {
    std::snprintf(hex, sizeof hex, "%02X", unsigned(static_cast<unsigned char>(*c)));
    id += hex;
  }
  return id;
}

// The mean of OBS's per-second averages over `seconds` seconds, after
// `settle` seconds for the change to take hold (and the keyer's first result).
double averageFrameMs(int settle, int seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  double sum = 0;
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sum += double(obs_get_average_frame_time_ns()) / 1e6;
  }
  return sum / seconds;
}

std::string usage() {
  char text[512];
  std::snprintf(text, sizeof text,
                "usage: bench_obs [--seconds N]\n"
                "OBS's average frame render time at %dx%d %d fps: no filter, the look, the keyer.\n"
                "Needs Xvfb; FFGL_PLUGIN_PATH defaults to the build tree's plugins.\n",
                kWidth, kHeight, kFps);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 8;
  CLI::App app{"", "bench_obs"};
  app.add_option("--seconds", seconds)->transform(cli::count(1, 86400, "seconds from 1 to 86400"));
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
    int settle;
  } const rows[] = {
      {"no filter", nullptr, "", 2},
      {"Zun FX PhoneLCD", "Zu09", "{}", 2},
      {"Zun FX Person (Cut Out)", "ZuPe", "{\"View\": \"Cut Out\"}", 6},
  };
  std::printf("OBS average frame render time, %dx%d at %d fps, picture source, %d s each (llvmpipe)\n", kWidth,
              kHeight, kFps, seconds);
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
    const double ms = averageFrameMs(r.settle, seconds);
    std::printf("  %-26s %7.2f ms\n", r.label, ms);
    std::fflush(stdout);
    if (filter) {
      obs_source_filter_remove(image, filter);
      obs_source_release(filter);
    }
  }
  obs_set_output_source(0, nullptr);
  obs_source_release(image);
  rig.stop();
  return 0;
}
