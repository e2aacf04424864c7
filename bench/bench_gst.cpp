// An FFGL library as a GStreamer element against the frame fxhost render
// makes of the same library, the same picture and size, in one process:
//   bench_gst [ELEMENT LIBRARY] [--size WxH] [--frames N] [--rounds N]
// Every side uploads the picture, draws and reads the frame back (which
// finishes it) once per frame:
//   fxhost render   the frame renderer fxhost render uses, on its own context
//   element         ... ! imagefreeze ! glupload ! ELEMENT ! gldownload ! fakesink
//   no element      the same pipeline without the element (what GStreamer
//                   itself costs around it)
// The sides run in interleaved rounds; the figures are medians per frame of
// the wall clock, the GL driver's CPU and the process's CPU. A pipeline's
// start and end are left out: its frames are counted from the fakesink's
// hand-offs after a few warm-up frames. Needs GST_PLUGIN_PATH (see README);
// the headless GL environment defaults to EGL on a device.
#include <GL/glew.h>
#include <gst/gst.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/frame_timing.h"
#include "cli/cli.h"
#include "host/core/plugin_library.h"
#include "host/frame_renderer.h"
#include "host/headless_gl.h"
#include "host/test_card.h"
#include "media/image_io.h"

namespace {

constexpr int kWarmUp = 5;

// The hand-offs of one pipeline run: the clocks at the first counted frame
// and at the last.
struct Handoffs {
  const bench::CpuWatch* watch = nullptr;
  int first = 0, last = 0, seen = 0;
  bench::CpuNow a, b;
};

void onHandoff(GstElement*, GstBuffer*, GstPad*, gpointer data) {
  auto* h = static_cast<Handoffs*>(data);
  if (h->seen == h->first) h->a = h->watch->now();
  if (h->seen == h->last) h->b = h->watch->now();
  ++h->seen;
}

// Runs `description` (whose sink is a fakesink named "sink") to its end.
bool runPipeline(const std::string& description, Handoffs& h) {
  GError* error = nullptr;
  GstElement* p = gst_parse_launch(description.c_str(), &error);
  if (!p || error) {
    std::fprintf(stderr, "bench_gst: %s\n", error ? error->message : "cannot make the pipeline");
    g_clear_error(&error);
    if (p) gst_object_unref(p);
    return false;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
  g_object_set(sink, "signal-handoffs", TRUE, nullptr);
  g_signal_connect(sink, "handoff", G_CALLBACK(onHandoff), &h);
  gst_object_unref(sink);
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  GstMessage* msg =
      gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  bool ok = true;
  if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    gst_message_parse_error(msg, &error, nullptr);
    std::fprintf(stderr, "bench_gst: %s\n", error->message);
    g_clear_error(&error);
    ok = false;
  }
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  if (ok && h.seen <= h.last) {
    std::fprintf(stderr, "bench_gst: the pipeline ended after %d frames of %d\n", h.seen, h.last + 1);
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come
  setenv("GST_GL_API", "opengl3", 0);
  setenv("GST_GL_PLATFORM", "egl", 0);
  setenv("GST_GL_WINDOW", "egl-device", 0);
  gst_init(&argc, &argv);
  std::string element = "ffgl-zun-fx-phonelcd", library = std::string(FX_PLUGIN_DIR) + "/ZunFxPhoneLcd.so";
  int width = 1280, height = 720, frames = 60, rounds = 3;
  CLI::App app{"", "bench_gst"};
  CLI::Option* elementArgument = app.add_option("ELEMENT", element);
  app.add_option("LIBRARY", library)->needs(elementArgument);
  app.add_option_function<std::string>("--size", [&](const std::string& v) { cli::splitSize(v, width, height); })
      ->transform(cli::size(1, 16384));
  app.add_option("--frames", frames)->transform(cli::count(2, 1000000, "a frame count from 2 to 1000000"));
  app.add_option("--rounds", rounds)->transform(cli::count(1, 1000, "a number of rounds from 1 to 1000"));
  if (const int status = cli::parse(app, argc, argv,
                                    "usage: bench_gst [ELEMENT LIBRARY] [--size WxH] [--frames N>=2] [--rounds N]\n"
                                    "  The GStreamer element against fxhost render's frame of the same library and "
                                    "picture,\n  in interleaved rounds of finished frames.\n");
      status != cli::kGoOn)
    return status;

  std::string error;
  host::HeadlessGL gl;
  if (!gl.create(error)) return std::fprintf(stderr, "bench_gst: %s\n", error.c_str()), 1;
  host::PluginLibrary lib;
  if (!lib.open(library, error)) return std::fprintf(stderr, "bench_gst: %s\n", error.c_str()), 1;
  // The picture fxhost render draws without --in, and the same as a file for the pipeline.
  const fx::Image card = host::makeTestCard(width, height);
  const std::string picture = std::string(BENCH_WORK_DIR) + "/bench_gst_card_" + std::to_string(getpid()) + ".png";
  if (!fx::savePng(picture, card, error)) return std::fprintf(stderr, "bench_gst: %s\n", error.c_str()), 1;
  host::FrameRenderer r;
  if (!r.init(lib, card, {}, error)) return std::fprintf(stderr, "bench_gst: %s\n", error.c_str()), 1;
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);

  const bench::CpuWatch watch;
  auto pipeline = [&](const std::string& middle) {
    return "filesrc location=" + picture + " ! pngdec ! videoconvert ! video/x-raw,format=RGBA,width=" +
           std::to_string(width) + ",height=" + std::to_string(height) +
           " ! imagefreeze num-buffers=" + std::to_string(kWarmUp + frames) + " ! glupload ! " + middle +
           "gldownload ! video/x-raw,format=RGBA ! fakesink name=sink sync=false";
  };
  auto gstSide = [&](const std::string& middle) {
    return [&, middle](bench::PerFrame& out) {
      Handoffs h;
      h.watch = &watch;
      h.first = kWarmUp - 1;
      h.last = kWarmUp + frames - 1;
      if (!runPipeline(pipeline(middle), h)) return false;
      out = bench::perFrame(h.a, h.b, frames);
      return true;
    };
  };
  bool refused = false;
  std::vector<bench::Side> sides = {
      {"fxhost render", [&](bench::PerFrame& out) {
         gl.makeCurrent();
         auto frame = [&] {
           if (!r.updateInput(card, error) || !r.renderFrame()) return false;
           glBindFramebuffer(GL_READ_FRAMEBUFFER, r.framebuffer());
           glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());  // finishes the frame
           glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
           return true;
         };
         for (int i = 0; i < kWarmUp; ++i)
           if (!frame()) return false;
         if (bench::measureFrames(watch, frames, frame, out)) return true;
         refused = true;
         return false;
       }},
      {"GStreamer element", gstSide(element + " ! ")},
      {"GStreamer, no element", gstSide("")},
  };
  bench::printMachine(gl.renderer(), watch);
  std::printf("%s (%s) at %dx%d, %d rounds of %d frames per side, interleaved; every frame uploaded, drawn and\n"
              "read back (finished) on every side\n\n",
              element.c_str(), library.c_str(), width, height, rounds, frames);
  std::fflush(stdout);
  const std::vector<bench::SideFigures> figures = bench::interleave(sides, rounds);
  unlink(picture.c_str());
  if (figures.empty()) {
    if (refused) std::fprintf(stderr, "bench_gst: fxhost render's frame failed: %s\n", error.c_str());
    return 1;
  }
  bench::printTable(figures, 0);
  std::printf("\n");
  bench::printAim("GStreamer element / fxhost render, same frames, " + std::to_string(width) + "x" +
                      std::to_string(height),
                  bench::medianRatio(figures[1], figures[0]), 1.15);
  bench::printMachine(gl.renderer(), watch);
  r.release();
  gst_deinit();
  return 0;
}
