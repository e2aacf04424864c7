// A clip through the plugin end to end, as fxhost renders it: frames per
// second of decode -> upload -> plugin frame -> read-back -> H.264 encode of a
// 1280x720 clip, with the time split by stage as shares of the whole, for the
// look and for the plugin bypassed (Mix 0) in the same run, in interleaved
// rounds, with the wall clock, GL driver CPU and process CPU per frame.
#include <GL/glew.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/finish_frame.h"
#include "bench/frame_timing.h"
#include "host/frame_renderer.h"
#include "host/headless_gl.h"
#include "host/core/plugin_library.h"
#include "host/test_card.h"
#include "media/clip_reader.h"
#include "media/clip_writer.h"
#include "cli/cli.h"

namespace {

using Clock = std::chrono::steady_clock;

// Indices into Timing::seconds and kStageNames; kStages is both the count and the array size, so a
// new stage goes before it and needs a name at the same place in kStageNames.
enum Stage { kDecode, kUpload, kPlugin, kReadBack, kEncode, kStages };
const char* const kStageNames[kStages] = {"decode", "upload", "plugin frame", "read-back", "encode"};

// Stage seconds and frames add up over every pass run with the same Timing, so total() is the
// summed stage time of all rounds of one side.
struct Timing {
  double seconds[kStages] = {};
  int frames = 0;
  double total() const {
    double t = 0;
    for (double s : seconds) t += s;
    return t;
  }
};

// Returns the seconds since t0 and moves t0 to now, so successive calls cut one span into
// back-to-back slices with no gap: calls at 0.004 s and 0.010 s after t0 give 0.004 and then
// 0.006.
double since(Clock::time_point& t0) {
  Clock::time_point t1 = Clock::now();
  double s = std::chrono::duration<double>(t1 - t0).count();
  t0 = t1;
  return s;
}

media::WriterSettings writerSettings(const media::ClipInfo& info, int w, int h) {
  media::WriterSettings ws;
  ws.width = w;
  ws.height = h;
  ws.timeBaseNum = info.timeBaseNum;
  ws.timeBaseDen = info.timeBaseDen;
  // A clip that reports no positive frame rate is written at 25 frames per second.
  ws.frameRate = info.frameRate > 0 ? info.frameRate : 25;
  return ws;
}

// The bench's input: `frames` frames of the street clip (or the test card)
// letterboxed to 1280x720, encoded as H.264 the way fxhost writes.
bool makeClip(const std::string& source, const std::string& path, int frames, std::string& error) {
  media::ClipReader reader;
  media::ClipFrame frame;
  // A source that fails to open is not an error here: every frame is then the test card.
  const bool haveSource = reader.open(source, error);
  media::ClipInfo info;
  info.timeBaseDen = 25;
  info.frameRate = 25;
  if (haveSource) reader.setOutputSize(1280, 720);
  media::ClipWriter writer;
  if (!writer.open(path, writerSettings(info, 1280, 720), error) || !writer.begin(error)) return false;
  fx::Image card = host::makeTestCard(1280, 720);
  for (int i = 0; i < frames; ++i) {
    const fx::Image* img = &card;
    if (haveSource) {
      // A source shorter than `frames` ends the clip early without failing, so the bench clip may
      // have fewer frames than asked.
      if (reader.next(frame, error) != media::ClipReader::Status::Frame) break;
      img = &frame.image;
    }
    // The row stride of 1280 * 4 bytes holds only because both the card and the reader's output
    // are 1280x720 RGBA.
    if (!writer.writeVideo(img->rgba.data(), 1280 * 4, i, error)) return false;
  }
  bool ok = writer.finish(error);
  return ok;
}

// One pass over the clip; adds its stage times to `t`, its figures per frame
// (from the first frame decoded to the clip written) to `pf`.
bool run(const host::PluginLibrary& lib, const std::string& clip, float mix, Timing& t, const bench::CpuWatch& watch,
         bench::PerFrame& pf, std::string& error) {
  media::ClipReader reader;
  if (!reader.open(clip, error)) return false;
  media::ClipFrame frame;
  // The first frame is decoded before the clock starts, since the renderer needs a picture to set
  // itself up; its decode time is in no stage.
  if (reader.next(frame, error) != media::ClipReader::Status::Frame) return false;
  host::FrameRenderer r;
  if (!r.init(lib, frame.image, host::RenderSettings{}, error)) return false;
  // Only a parameter named exactly "Mix" is set; a plugin without one runs both sides at its
  // defaults.
  for (const host::ParamInfo& p : lib.queryParameters())
    if (p.name == "Mix") r.setParam(p.index, mix);
  media::ClipWriter writer;
  const std::string out = "/tmp/bench_clip_out_" + std::to_string(getpid()) + ".mp4";
  if (!writer.open(out, writerSettings(reader.info(), r.width(), r.height()), error) || !writer.begin(error))
    return false;
  const int w = r.width(), h = r.height();
  const int framesBefore = t.frames;
  const bench::CpuNow start = watch.now();
  Clock::time_point t0 = Clock::now();
  media::ClipReader::Status status = media::ClipReader::Status::Frame;
  // Each since() charges the time since the previous call to the stage just done. glFinish after
  // the upload keeps its GPU work out of the plugin stage. The next frame's decode comes last.
  while (status == media::ClipReader::Status::Frame) {
    if (!r.updateInput(frame.image, error)) return false;
    glFinish();
    t.seconds[kUpload] += since(t0);
    r.processFrameAt(frame.time);
    bench::finishFrame();
    t.seconds[kPlugin] += since(t0);
    std::vector<uint8_t> px = r.readPremultiplied();
    t.seconds[kReadBack] += since(t0);
    // The read-back is bottom row first, so the writer gets a pointer to the last row and a
    // negative stride. At 1280x720 that is an offset of 719 * 5120 bytes and a stride of -5120.
    if (!writer.writeVideo(px.data() + size_t(h - 1) * size_t(w) * 4, -ptrdiff_t(w) * 4, frame.pts, error)) return false;
    t.seconds[kEncode] += since(t0);
    ++t.frames;
    // The last next(), which returns End or an error, is charged to decode too.
    status = reader.next(frame, error);
    t.seconds[kDecode] += since(t0);
  }
  bool ok = writer.finish(error);
  // Flushing the encoder's held frames counts as encode.
  t.seconds[kEncode] += since(t0);
  // t.frames adds up over passes, so subtracting framesBefore divides this pass's clock readings
  // by this pass's frames only.
  pf = bench::perFrame(start, watch.now(), t.frames - framesBefore);
  unlink(out.c_str());
  // The pass fails if the writer fails to finish or the reader stops on anything but End, even
  // when frames were written.
  return ok && status == media::ClipReader::Status::End;
}

void printStages(const char* name, const Timing& t) {
  // The rate leaves out each pass's setup (opening, renderer init, writer open), which is in no
  // stage.
  std::printf("%-14s %6.1f frames/s over all rounds\n", name, t.frames / t.total());
  for (int s = 0; s < kStages; ++s)
    std::printf("    %-13s %5.1f %%  %6.2f ms/frame\n", kStageNames[s], 100.0 * t.seconds[s] / t.total(),
                1000.0 * t.seconds[s] / t.frames);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come
  std::string plugin = "build/plugins/ZunFxPhoneLcd.so", source = "build/testdata/vtest.avi";
  int frames = 100, rounds = 3;
  CLI::App app{"", "bench_clip"};
  app.add_option("PLUGIN", plugin);
  app.add_option("FRAMES", frames)->transform(cli::count(2, 1000000, "a frame count from 2 to 1000000"));
  app.add_option("SOURCE", source);
  app.add_option("--rounds", rounds)->transform(cli::count(1, 1000, "a number of rounds from 1 to 1000"));
  if (const int status = cli::parse(
          app, argc, argv,
          "usage: bench_clip [PLUGIN] [frames, default 100] [source clip, default build/testdata/vtest.avi]\n"
          "                  [--rounds N, default 3]\n"
          "  A 1280x720 clip through the plugin end to end against the plugin bypassed, in interleaved\n"
          "  rounds: time, GL driver CPU and process CPU per frame, and the time split by stage.\n");
      status != cli::kGoOn)
    return status;
  media::quietLibraryLog();
  std::string err;
  host::HeadlessGL gl;
  if (!gl.create(err)) return std::fprintf(stderr, "bench_clip: %s\n", err.c_str()), 1;
  host::PluginLibrary lib;
  if (!lib.open(plugin, err)) return std::fprintf(stderr, "bench_clip: %s\n", err.c_str()), 1;
  // The process id in the name keeps runs at the same time apart. The file is removed once the
  // rounds are done.
  const std::string clip = "/tmp/bench_clip_in_" + std::to_string(getpid()) + ".mp4";
  if (!makeClip(source, clip, frames, err)) return std::fprintf(stderr, "bench_clip: %s\n", err.c_str()), 1;

  const bench::CpuWatch watch;
  Timing bypass, look;
  std::vector<bench::Side> sides = {
      {"bypass (Mix 0)", [&](bench::PerFrame& pf) { return run(lib, clip, 0.0f, bypass, watch, pf, err); }},
      {"plugin (Mix 1)", [&](bench::PerFrame& pf) { return run(lib, clip, 1.0f, look, watch, pf, err); }},
  };
  // Each side is one full pass per round, and the two sides alternate. Their stage times go to
  // separate Timings, so the shares printed below cover all rounds.
  const std::vector<bench::SideFigures> figures = bench::interleave(sides, rounds);
  unlink(clip.c_str());
  // An empty result means a pass failed; err holds the message of the last failing call, which
  // both sides share.
  if (figures.empty()) return std::fprintf(stderr, "bench_clip: %s\n", err.c_str()), 1;
  bench::printMachine(gl.renderer(), watch);
  // look.frames / rounds is the frames per pass, which is the clip's real length when the source
  // ran short.
  std::printf("1280x720 H.264 clip, %d frames, decode -> plugin -> encode (crf 23, veryfast), %d rounds\n"
              "interleaved; the plugin's frame finished (fence) before the read-back\n\n",
              look.frames / rounds, rounds);
  bench::printTable(figures, 0);
  std::printf("\n");
  printStages("bypass (Mix 0)", bypass);
  printStages("plugin (Mix 1)", look);
  return 0;
}
