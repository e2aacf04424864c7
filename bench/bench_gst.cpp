// Frames per second of an FFGL library as a GStreamer element
// (videotestsrc ! glupload ! ffgl-... ! fakesink) against fxhost render of the
// same library and size, measured in one run:
//   bench_gst [ELEMENT LIBRARY] [--size WxH] [--frames N]
// Each side is timed for 1 and for N frames; the difference is the cost of
// N-1 frames without start-up. Needs GST_PLUGIN_PATH and the headless GL
// environment (see README).
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli.h"

namespace {

double seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Wall time of a pipeline run to its end; negative on an error.
double runPipeline(const std::string& description) {
  GError* error = nullptr;
  GstElement* p = gst_parse_launch(description.c_str(), &error);
  if (!p || error) {
    std::fprintf(stderr, "bench_gst: %s\n", error ? error->message : "cannot make the pipeline");
    g_clear_error(&error);
    return -1.0;
  }
  const auto t0 = std::chrono::steady_clock::now();
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  GstMessage* msg =
      gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  double t = seconds(t0);
  if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    gst_message_parse_error(msg, &error, nullptr);
    std::fprintf(stderr, "bench_gst: %s\n", error->message);
    g_clear_error(&error);
    t = -1.0;
  }
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  return t;
}

double runCommand(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1.0;
  return seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  std::string element = "ffgl-zun-fx-phonelcd", library = std::string(FX_PLUGIN_DIR) + "/ZunFxPhoneLcd.so";
  int width = 1280, height = 720, frames = 120;
  CLI::App app{"", "bench_gst"};
  CLI::Option* elementArgument = app.add_option("ELEMENT", element);
  app.add_option("LIBRARY", library)->needs(elementArgument);
  app.add_option_function<std::string>("--size", [&](const std::string& v) { cli::splitSize(v, width, height); })
      ->transform(cli::size(1, 16384));
  app.add_option("--frames", frames)->transform(cli::count(2, 1000000, "a frame count from 2 to 1000000"));
  if (const int status = cli::parse(app, argc, argv,
                                    "usage: bench_gst [ELEMENT LIBRARY] [--size WxH] [--frames N>=2]\n"
                                    "  The GStreamer element's frame rate against fxhost render of the same "
                                    "library.\n");
      status != cli::kGoOn)
    return status;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  auto pipeline = [&](int n) {
    return "videotestsrc num-buffers=" + std::to_string(n) + " ! video/x-raw,format=RGBA,width=" +
           std::to_string(width) + ",height=" + std::to_string(height) + " ! glupload ! " + element +
           " ! fakesink sync=false";
  };
  // fxhost writes its last frame: give it a file it may write.
  const std::string out = std::string(BENCH_WORK_DIR) + "/bench_gst_fxhost.png";
  auto fxhostCmd = [&](int n) {
    return std::string(FXHOST) + " render " + library + " --size " + size + " --frames " + std::to_string(n) +
           " --out " + out + " >/dev/null 2>&1";
  };

  const double g1 = runPipeline(pipeline(1)), gN = runPipeline(pipeline(frames));
  const double f1 = runCommand(fxhostCmd(1)), fN = runCommand(fxhostCmd(frames));
  if (g1 < 0 || gN < 0 || f1 < 0 || fN < 0) return 1;
  if (gN <= g1 || fN <= f1) {
    std::printf("%d frames are lost in the start-up's variation; run with more --frames\n", frames);
    return 1;
  }
  const double gFps = (frames - 1) / (gN - g1), fFps = (frames - 1) / (fN - f1);
  std::printf("%s at %s, %d frames\n", element.c_str(), size.c_str(), frames);
  std::printf("  gstreamer  %.1f fps  (videotestsrc ! glupload ! %s ! fakesink)\n", gFps, element.c_str());
  std::printf("  fxhost     %.1f fps  (fxhost render, frames back to back)\n", fFps);
  std::printf("  bridge cost %.1f %% of fxhost's frame rate\n", 100.0 * (1.0 - gFps / fFps));
  gst_deinit();
  return 0;
}
